// Bundles the large plan generator for Node, for the plan view's window benchmark.
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));

export default {
  root: here,
  logLevel: "warn",
  build: {
    ssr: fileURLToPath(new URL("./largePlanNote.ts", import.meta.url)),
    outDir: fileURLToPath(new URL("../results/plan-view/", import.meta.url)),
    emptyOutDir: true,
    target: "node20",
    rollupOptions: { output: { entryFileNames: "largePlanNote.mjs" } },
  },
};
