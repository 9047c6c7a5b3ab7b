// Builds the page that runs the plan test tables in the program's window
// (plain JavaScript: the config sits outside the front end). "vitest" is
// answered by a small stand-in, since the runner cannot run in the web view.
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const web = fileURLToPath(new URL("../../../web/", import.meta.url));

export default {
  root: here,
  base: "./",
  logLevel: "warn",
  resolve: {
    alias: [
      { find: /^vitest$/, replacement: fileURLToPath(new URL("./vitestShim.ts", import.meta.url)) },
      { find: /^(react|react-dom)(\/.*)?$/, replacement: `${web}node_modules/$1$2` },
    ],
  },
  build: {
    outDir: fileURLToPath(new URL("../../results/plan-tables/", import.meta.url)),
    emptyOutDir: true,
    target: "safari16",
  },
};
