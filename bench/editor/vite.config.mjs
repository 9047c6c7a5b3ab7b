// Builds the editor benchmark page (plain JavaScript: the config sits outside the
// front end and cannot import its packages) from the front end's own sources, with the
// front end's installed packages.
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const web = fileURLToPath(new URL("../../web/", import.meta.url));

export default {
  root: here,
  base: "./",
  logLevel: "warn",
  resolve: {
    alias: [{ find: /^(react|react-dom|@codemirror\/[^/]+)(\/.*)?$/, replacement: `${web}node_modules/$1$2` }],
  },
  build: {
    outDir: fileURLToPath(new URL("../results/editor-page/", import.meta.url)),
    emptyOutDir: true,
    target: "safari16",
    chunkSizeWarningLimit: 4000,
  },
};
