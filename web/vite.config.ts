import { defineConfig } from "vitest/config";
import type { Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { thirdPartyNotices } from "./build-tools/thirdPartyNotices.ts";

// The code-language package's own Markdown loader would keep the HTML, CSS and JavaScript parsers in
// the first screen's module; it is pointed at the note's Markdown (src/editor/markdownEntry.ts).
const markdownEntry: Plugin = {
  name: "velmor-markdown-entry",
  enforce: "pre",
  resolveId(source, importer) {
    if (source === "@codemirror/lang-markdown" && importer?.includes("/@codemirror/language-data/")) {
      return new URL("./src/editor/markdownEntry.ts", import.meta.url).pathname;
    }
    return null;
  },
};

// Workers have no document: the Markdown parser's entity decoder takes its
// plain table there instead of its browser form, which decodes through the DOM.
const workerEntities: Plugin = {
  name: "velmor-worker-entities",
  enforce: "pre",
  resolveId(source) {
    return source === "decode-named-character-reference" ? new URL("./node_modules/decode-named-character-reference/index.js", import.meta.url).pathname : null;
  },
};

// Views a window may open at start without a click (a message handed over on
// the command line): their chunks are fetched and compiled beside the first
// module, so opening one does not wait on its code. They are still evaluated
// only when first shown.
const PRELOADED_VIEWS = ["src/email/EmailView.tsx"];
const preloadViews: Plugin = {
  name: "velmor-preload-views",
  apply: "build",
  enforce: "post",
  transformIndexHtml: {
    order: "post",
    handler(_html, ctx) {
      const chunks = Object.values(ctx.bundle ?? {}).filter(
        (c) => c.type === "chunk" && PRELOADED_VIEWS.some((v) => c.facadeModuleId?.endsWith(v)),
      );
      if (chunks.length !== PRELOADED_VIEWS.length) throw new Error(`preloaded views not found among the chunks: ${PRELOADED_VIEWS.join(", ")}`);
      // With the chunks they import, the first module's own excepted.
      const entry = new Set(Object.values(ctx.bundle ?? {}).flatMap((c) => (c.type === "chunk" && c.isEntry ? [c.fileName, ...c.imports] : [])));
      const files = [...new Set(chunks.flatMap((c) => (c.type === "chunk" ? [...c.imports, c.fileName] : [])))].filter((f) => !entry.has(f));
      return files.map((f) => ({ tag: "link", attrs: { rel: "modulepreload", crossorigin: true, href: `/${f}` }, injectTo: "head" as const }));
    },
  },
};

export default defineConfig({
  plugins: [react(), thirdPartyNotices("Velmor"), markdownEntry, preloadViews],
  // The page is served from the executable on a private scheme; relative
  // asset URLs would break on nested routes, so they stay rooted.
  base: "/",
  // The Outlook message reader's Node character-set dependency, replaced by the platform's decoder.
  resolve: { alias: { "iconv-lite": new URL("./src/email/iconvShim.ts", import.meta.url).pathname } },
  worker: { plugins: () => [workerEntities] },
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The page only ever runs in the system web view this program is built against, which reads current
    // JavaScript as written: nothing is rewritten for older engines.
    target: "esnext",
    // Source maps stay out of the executable.
    sourcemap: false,
    // Fonts stay files under /assets/ (the page lists them as served assets).
    assetsInlineLimit: (file: string) => (/\.woff2?$/.test(file) ? false : undefined),
    // The main module deliberately carries the editor with its Markdown, HTML,
    // CSS and JavaScript parsers; every other language is a chunk of its own.
    chunkSizeWarningLimit: 1200,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "build-tools/**/*.test.ts"],
    // The root's tests mount the whole window; on a machine shared with builds one of them can pass 5 s, and its
    // timeout then fails every test after it in the file. A hung test still ends.
    testTimeout: 20_000,
  },
});
