// Bundles the export benchmark for Node (plain JavaScript: the config sits
// outside the front end and cannot import its packages).
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));

export default {
  root: here,
  logLevel: "warn",
  build: {
    ssr: fileURLToPath(new URL("./exportBench.ts", import.meta.url)),
    outDir: fileURLToPath(new URL("../results/plan-export-node/", import.meta.url)),
    emptyOutDir: true,
    target: "node20",
    rollupOptions: { output: { entryFileNames: "exportBench.mjs" } },
  },
};
