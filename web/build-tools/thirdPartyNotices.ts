// Writes "third-party-notices.txt" beside the built page: the name, version,
// licence and licence text of every package whose code or files end up in
// the bundle. It is computed from the bundle itself, so it cannot drift from
// what ships.

import { existsSync, readdirSync, readFileSync } from "node:fs";
import { isAbsolute, join, resolve } from "node:path";
import type { Plugin } from "vite";

export const NOTICES_FILE = "third-party-notices.txt";

const LICENCE_FILE = /^(licen[cs]e|copying|notice)([.-].*)?$/i;

/** The package folder of a file inside node_modules, or null for the program's own files. */
export function packageRootOf(file: string): string | null {
  const path = file.replace(/\\/g, "/").replace(/^\0+/, "").split("?")[0];
  const marker = "/node_modules/";
  const at = path.lastIndexOf(marker);
  if (at < 0) return null;
  const rest = path.slice(at + marker.length).split("/");
  const depth = rest[0].startsWith("@") ? 2 : 1;
  if (rest.length <= depth || rest.slice(0, depth).some((part) => !part)) return null;
  return path.slice(0, at + marker.length) + rest.slice(0, depth).join("/");
}

export interface PackageNotice {
  name: string;
  version: string;
  license: string;
  homepage: string;
  texts: string[];
}

function repositoryUrl(pkg: Record<string, unknown>): string {
  if (typeof pkg.homepage === "string") return pkg.homepage;
  const repo = pkg.repository;
  if (typeof repo === "string") return repo;
  if (repo && typeof repo === "object" && typeof (repo as { url?: unknown }).url === "string") return (repo as { url: string }).url;
  return "";
}

function licenceName(pkg: Record<string, unknown>): string {
  const value = pkg.license ?? pkg.licenses;
  if (typeof value === "string") return value;
  if (Array.isArray(value)) return value.map((entry) => (typeof entry === "string" ? entry : entry?.type)).filter(Boolean).join(" OR ");
  if (value && typeof value === "object" && typeof (value as { type?: unknown }).type === "string") return (value as { type: string }).type;
  return "UNKNOWN";
}

export function readPackageNotice(root: string): PackageNotice | null {
  let pkg: Record<string, unknown>;
  try {
    pkg = JSON.parse(readFileSync(join(root, "package.json"), "utf8"));
  } catch {
    return null;
  }
  const texts = readdirSync(root)
    .filter((name) => LICENCE_FILE.test(name))
    .sort()
    .map((name) => readFileSync(join(root, name), "utf8").trim())
    .filter((text) => text.length > 0);
  return {
    name: typeof pkg.name === "string" ? pkg.name : root.split("/").slice(-2).join("/"),
    version: typeof pkg.version === "string" ? pkg.version : "",
    license: licenceName(pkg),
    homepage: repositoryUrl(pkg),
    texts,
  };
}

export function composeNotices(notices: PackageNotice[], productName: string): string {
  const sorted = [...notices].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  const title = `Third-party software in ${productName}`;
  const parts = [`${title}\n${"=".repeat(title.length)}\n\n${productName} includes the following packages. Each is listed with its licence.\n`];
  for (const notice of sorted) {
    const head = [`${notice.name} ${notice.version}`.trim(), `License: ${notice.license}`];
    if (notice.homepage) head.push(notice.homepage);
    const body = notice.texts.length ? notice.texts.join("\n\n") : `(The package carries no licence file; its declared licence is ${notice.license}.)`;
    parts.push(`${"-".repeat(72)}\n${head.join("\n")}\n\n${body}\n`);
  }
  return parts.join("\n");
}

/** Collects every package folder behind the given bundled files (module ids and asset sources). */
export function collectNotices(files: Iterable<string>): PackageNotice[] {
  const roots = new Set<string>();
  for (const file of files) {
    const root = packageRootOf(file);
    if (root) roots.add(root);
  }
  const byName = new Map<string, PackageNotice>();
  for (const root of roots) {
    if (!existsSync(root)) continue;
    const notice = readPackageNotice(root);
    if (notice && !byName.has(`${notice.name}@${notice.version}`)) byName.set(`${notice.name}@${notice.version}`, notice);
  }
  return [...byName.values()];
}

/**
 * Notices of packages copied into the page as files rather than bundled (the
 * diagram viewer's scripts): one JSON notice each, written by the step that
 * copies them.
 */
export function vendoredNotices(folder: string): PackageNotice[] {
  if (!existsSync(folder)) return [];
  return readdirSync(folder)
    .filter((name) => name.endsWith(".json"))
    .sort()
    .map((name) => JSON.parse(readFileSync(join(folder, name), "utf8")) as PackageNotice);
}

export function thirdPartyNotices(productName: string): Plugin {
  let projectRoot = process.cwd();
  return {
    name: "velmor-third-party-notices",
    apply: "build",
    configResolved(config) {
      projectRoot = config.root;
    },
    generateBundle(_options, bundle) {
      const files: string[] = [];
      for (const output of Object.values(bundle)) {
        if (output.type === "chunk") files.push(...output.moduleIds);
        // Assets name their source relative to the project root.
        else for (const name of output.originalFileNames ?? []) files.push(isAbsolute(name) ? name : resolve(projectRoot, name));
      }
      for (const id of this.getModuleIds()) {
        // Style sheets leave no code in a chunk but do end up in the page.
        if (/\.css($|\?)/.test(id)) files.push(id);
      }
      const notices = [...collectNotices(files), ...vendoredNotices(join(projectRoot, "vendor-notices"))];
      this.emitFile({ type: "asset", fileName: NOTICES_FILE, source: composeNotices(notices, productName) });
    },
  };
}
