// Builds the plan benchmark page for the program's window (plain JavaScript:
// the config sits outside the front end and cannot import its packages).
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));

export default {
  root: here,
  base: "./",
  logLevel: "warn",
  build: {
    outDir: fileURLToPath(new URL("../results/plan-page/", import.meta.url)),
    emptyOutDir: true,
    target: "safari16",
  },
};
