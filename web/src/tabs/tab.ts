// The records of the tab strip and the vault sidebar, and the questions
// asked of them everywhere: is a tab dirty, which vault holds a file, what
// its tooltip reads.

import { baseName, isInsideFolder, trimTrailingSlashes } from "../base/paths";

export interface Tab {
  id: string;
  name: string;
  /** Null for a buffer never saved. */
  path: string | null;
  /** The text in the editor. */
  content: string;
  /** The text as last read from or written to the file. */
  savedContent: string;
  vaultId?: string;
  pinned?: boolean;
  ephemeral?: boolean;
  diskMtime: number | null;
  diskSize: number | null;
  language?: string;
  htmlView?: string;
  planView?: string;
  /** Raised each time the text is replaced from disk, so the tab's view reloads. */
  extReload?: number;
  /** A knowledge-base tab of older sessions; dropped at load. */
  kb?: boolean;
}

export interface Vault {
  id: string;
  name: string;
  path: string;
  colorHue: number;
  addedAt: number;
  kind?: string;
  bookmarkId?: string;
}

export const UNTITLED = "Untitled.md";

export function newTabId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return `tab-${Date.now()}-${Math.random()}`;
}

/** A clean tab: its saved text is its text. */
export function makeTab(content = "", name = UNTITLED, path: string | null = null): Tab {
  return { id: newTabId(), name, path, content, savedContent: content, diskMtime: null, diskSize: null };
}

export function isDirty(tab: Tab): boolean {
  return tab.content !== tab.savedContent;
}

/** What the tab strip shows of a tab: everything but its text, which changes with every key. */
export type StripTab = Omit<Tab, "content" | "savedContent"> & { dirty: boolean };

export function stripTab(tab: Tab): StripTab {
  const { content: _content, savedContent: _saved, ...rest } = tab;
  return { ...rest, dirty: isDirty(tab) };
}

/**
 * `make` remembered for each tab record. The store replaces only the record
 * of the tab that changed, so on a keystroke every other tab's answer is
 * found, not made again (comparing a long saved text with its equal copy
 * on each key costs more than the key).
 */
export function perTab<T>(make: (tab: Tab) => T): (tab: Tab) => T {
  const made = new WeakMap<Tab, T>();
  return (tab) => {
    if (made.has(tab)) return made.get(tab) as T;
    const value = make(tab);
    made.set(tab, value);
    return value;
  };
}

export const VAULT_HUES = [10, 30, 50, 90, 140, 175, 200, 230, 270, 310, 340] as const;

/** A vault's hue from its path, as given (letter case counts). */
export function vaultHue(path: string): number {
  let h = 0;
  for (let i = 0; i < path.length; i++) h = (Math.imul(h, 31) + path.charCodeAt(i)) | 0;
  return VAULT_HUES[Math.abs(h) % VAULT_HUES.length];
}

export function vaultColor(hue: number): string {
  return `hsl(${hue}, 65%, 50%)`;
}

/** A folder's vault id: its path as given, without a trailing "/". */
export function vaultIdFor(path: string): string {
  return trimTrailingSlashes(path);
}

/** The vault whose folder holds `path`; the innermost one when vaults nest. */
export function vaultForPath(path: string, vaults: readonly Vault[]): Vault | null {
  const candidates = vaults.filter((v) => typeof v.path === "string" && v.path !== "");
  candidates.sort((a, b) => trimTrailingSlashes(b.path).length - trimTrailingSlashes(a.path).length);
  return candidates.find((v) => isInsideFolder(path, v.path)) ?? null;
}

/** The tab with the id of the vault that holds its file; the same record when nothing changes. */
export function attachVault(tab: Tab, vaults: readonly Vault[]): Tab {
  const vault = tab.path ? vaultForPath(tab.path, vaults) : null;
  if (vault) return tab.vaultId === vault.id ? tab : { ...tab, vaultId: vault.id };
  if (tab.vaultId === undefined) return tab;
  const { vaultId: _dropped, ...rest } = tab;
  return rest;
}

/** "Vault/rest/of/path" for a file inside its listed vault; otherwise the path (or the name). */
export function tabTooltip(tab: Pick<Tab, "vaultId" | "path" | "name">, vaults: readonly Vault[]): string {
  const vault = tab.vaultId ? vaults.find((v) => v.id === tab.vaultId) : undefined;
  if (!vault || !tab.path) return tab.path ?? tab.name;
  const folder = trimTrailingSlashes(vault.path);
  const prefix = folder.endsWith("/") ? folder : `${folder}/`;
  return tab.path.startsWith(prefix) ? `${vault.name}/${tab.path.slice(prefix.length)}` : tab.path;
}

/** The record of a folder added to the sidebar. */
export function makeVault(path: string, now: number = Date.now()): Vault {
  return { id: vaultIdFor(path), name: baseName(path) || path, path, colorHue: vaultHue(path), addedAt: now };
}

/** The file kinds of the New menus, in menu order. */
export const NEW_FILE_TYPES = [
  { ext: "md", label: "Markdown (.md)" },
  { ext: "txt", label: "Plain Text (.txt)" },
  { ext: "json", label: "JSON (.json)" },
  { ext: "js", label: "JavaScript (.js)" },
  { ext: "ts", label: "TypeScript (.ts)" },
  { ext: "py", label: "Python (.py)" },
  { ext: "html", label: "HTML (.html)" },
  { ext: "css", label: "CSS (.css)" },
  { ext: "yml", label: "YAML (.yml)" },
  { ext: "sh", label: "Shell (.sh)" },
] as const;
