// What the first module holds: builds the front end once with source maps into
// a private folder and lists the page's entry module by package (and by folder
// of our own code), largest first, so what the first paint waits for is plain.
//   node bench/window/main_chunk.mjs [--modules] [--top N]
//   --modules lists single modules instead of packages and folders.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import { createRequire } from "node:module";

const web = join(dirname(fileURLToPath(import.meta.url)), "../../web");
const require = createRequire(join(web, "package.json"));
const { build } = await import(require.resolve("vite"));
const { SourceMapConsumer } = require("source-map-js");

const args = process.argv.slice(2);
const byModule = args.includes("--modules");
const topAt = args.indexOf("--top");
const top = topAt >= 0 ? Number(args[topAt + 1]) : 40;

/** The package a module belongs to, or the folder of our own source it sits in. */
export function groupOf(source) {
  const nm = source.lastIndexOf("node_modules/");
  if (nm >= 0) {
    const parts = source.slice(nm + "node_modules/".length).split("/");
    return parts[0].startsWith("@") ? `${parts[0]}/${parts[1]}` : parts[0];
  }
  const src = source.indexOf("src/");
  if (src >= 0) {
    const parts = source.slice(src).split("/");
    return parts.length > 2 ? `${parts[0]}/${parts[1]}` : parts.join("/");
  }
  return source;
}

/** Bytes of the generated text each source produced, from the map's segments. */
function bytesBySource(code, map) {
  const lines = code.split("\n");
  const consumer = new SourceMapConsumer(map);
  const perLine = new Map();
  consumer.eachMapping((m) => {
    let list = perLine.get(m.generatedLine);
    if (!list) perLine.set(m.generatedLine, (list = []));
    list.push({ column: m.generatedColumn, source: m.source });
  });
  const sizes = new Map();
  let mapped = 0;
  for (const [line, list] of perLine) {
    list.sort((a, b) => a.column - b.column);
    const length = lines[line - 1]?.length ?? 0;
    for (let i = 0; i < list.length; i++) {
      const end = i + 1 < list.length ? list[i + 1].column : length;
      const size = end - list[i].column;
      if (!list[i].source || size <= 0) continue;
      sizes.set(list[i].source, (sizes.get(list[i].source) ?? 0) + size);
      mapped += size;
    }
  }
  return { sizes, mapped };
}

const out = mkdtempSync(join(tmpdir(), "velmor-chunk-"));
try {
  const result = await build({
    root: web,
    configFile: join(web, "vite.config.ts"),
    logLevel: "error",
    build: { outDir: out, emptyOutDir: true, sourcemap: true, write: false },
  });
  const outputs = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output);
  const entry = outputs.find((o) => o.type === "chunk" && o.isEntry);
  const mapFile = outputs.find((o) => o.type === "asset" && o.fileName === `${entry.fileName}.map`);
  const map = mapFile ? JSON.parse(String(mapFile.source)) : entry.map;
  const { sizes, mapped } = bytesBySource(entry.code, map);
  const groups = new Map();
  for (const [source, size] of sizes) {
    const key = byModule ? source.replace(/^.*node_modules\//, "") : groupOf(source);
    groups.set(key, (groups.get(key) ?? 0) + size);
  }
  const total = Buffer.byteLength(entry.code);
  console.log(
    `entry module ${entry.fileName}: ${(total / 1024).toFixed(0)} KB, gzip ${(gzipSync(entry.code).length / 1024).toFixed(0)} KB; ` +
      `${(mapped / 1024).toFixed(0)} KB traced to a source; static imports: ${entry.imports.join(", ") || "none"}`,
  );
  const rows = [...groups].sort((a, b) => b[1] - a[1]).slice(0, top);
  for (const [key, size] of rows) console.log(`${(size / 1024).toFixed(1).padStart(8)} KB  ${key}`);
} finally {
  rmSync(out, { recursive: true, force: true });
}
