// The session document: every open tab with its unsaved text, the vaults,
// the recent files and the untitled counter, kept by the core as opaque text
// and read once at start.
//
// A stored document is repaired record by record. One tab with text of the
// wrong type would otherwise break every start (rendering fails, "Try again"
// renders the same state, the file stays); so a bad tab is mended or dropped
// on its own and the rest of the session comes back.

import { isDesktopRuntime } from "../platform/core";
import { call } from "../platform/commands";
import { baseName } from "../base/paths";
import { SessionEncoder, SessionWire } from "./sessionBytes";
import { newTabId, vaultHue, vaultIdFor, UNTITLED, type Tab, type Vault } from "./tab";

export interface SessionDocument {
  version: 2;
  tabs: Tab[];
  activeTabId: string | null;
  vaults: Vault[];
  activeVaultId: string | null;
  recentFiles: string[];
  untitledCounter: number;
}

type Raw = Record<string, unknown>;

const isObject = (v: unknown): v is Raw => typeof v === "object" && v !== null && !Array.isArray(v);
const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

const OPTIONAL_FIELDS: Record<string, (v: unknown) => boolean> = {
  vaultId: (v) => typeof v === "string",
  pinned: (v) => typeof v === "boolean",
  ephemeral: (v) => typeof v === "boolean",
  language: (v) => typeof v === "string",
  htmlView: (v) => typeof v === "string",
  planView: (v) => typeof v === "string",
  extReload: isFiniteNumber,
  kb: (v) => typeof v === "boolean",
};

/** One stored tab made whole, or null when it has no text to keep. */
function repairTab(raw: unknown, seenIds: Set<string>): Tab | null {
  if (!isObject(raw) || typeof raw.content !== "string") return null;
  const path = typeof raw.path === "string" ? raw.path : null;
  let id = typeof raw.id === "string" && raw.id !== "" ? raw.id : "";
  if (!id || seenIds.has(id)) id = newTabId();
  seenIds.add(id);
  const tab: Tab = {
    id,
    name: typeof raw.name === "string" ? raw.name : (path && baseName(path)) || UNTITLED,
    path,
    content: raw.content,
    // Unknown saved text: the tab stays dirty, so its text is not taken as on disk.
    savedContent: typeof raw.savedContent === "string" ? raw.savedContent : "",
    diskMtime: isFiniteNumber(raw.diskMtime) ? raw.diskMtime : null,
    diskSize: isFiniteNumber(raw.diskSize) ? raw.diskSize : null,
  };
  for (const [key, valid] of Object.entries(OPTIONAL_FIELDS)) {
    if (key in raw && valid(raw[key])) (tab as unknown as Raw)[key] = raw[key];
  }
  return tab;
}

function repairVault(raw: unknown): Vault | null {
  if (!isObject(raw) || typeof raw.path !== "string" || raw.path === "") return null;
  const path = raw.path;
  const vault: Vault = {
    id: typeof raw.id === "string" && raw.id !== "" ? raw.id : vaultIdFor(path),
    name: typeof raw.name === "string" ? raw.name : baseName(path) || path,
    path,
    colorHue: isFiniteNumber(raw.colorHue) ? raw.colorHue : vaultHue(path),
    addedAt: isFiniteNumber(raw.addedAt) ? raw.addedAt : 0,
  };
  if (typeof raw.kind === "string") vault.kind = raw.kind;
  if (typeof raw.bookmarkId === "string") vault.bookmarkId = raw.bookmarkId;
  return vault;
}

/**
 * The stored text as a version 2 document, or null: text that does not
 * parse, no list of tabs, or a version this program does not know.
 * Version 1 (or no version) is migrated: tabs lose their vault, and there
 * are no vaults or recent files yet.
 */
export function parseSession(text: string | null | undefined): SessionDocument | null {
  if (!text) return null;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(raw) || !Array.isArray(raw.tabs)) return null;
  const version = raw.version;
  const v1 = version === undefined || version === 1;
  if (!v1 && version !== 2) return null;

  const seen = new Set<string>();
  const tabs: Tab[] = [];
  for (const entry of raw.tabs) {
    const tab = repairTab(entry, seen);
    if (!tab) continue;
    if (v1) delete tab.vaultId;
    tabs.push(tab);
  }
  const activeTabId = typeof raw.activeTabId === "string" && tabs.some((t) => t.id === raw.activeTabId) ? raw.activeTabId : (tabs[0]?.id ?? null);
  if (v1) return { version: 2, tabs, activeTabId, vaults: [], activeVaultId: null, recentFiles: [], untitledCounter: 1 };

  const vaults = Array.isArray(raw.vaults) ? raw.vaults.map(repairVault).filter((v): v is Vault => v !== null) : [];
  return {
    version: 2,
    tabs,
    activeTabId,
    vaults,
    activeVaultId: typeof raw.activeVaultId === "string" && vaults.some((v) => v.id === raw.activeVaultId) ? raw.activeVaultId : null,
    recentFiles: Array.isArray(raw.recentFiles) ? raw.recentFiles.filter((p): p is string => typeof p === "string") : [],
    untitledCounter: isFiniteNumber(raw.untitledCounter) ? raw.untitledCounter : 1,
  };
}

/** The stored session, or null (outside the shell, nothing stored, any failure). */
export async function loadSession(): Promise<SessionDocument | null> {
  if (!isDesktopRuntime()) return null;
  try {
    return parseSession(await call("load_session"));
  } catch {
    return null;
  }
}

/**
 * What the first screen starts from. The core hands over the stored document
 * with its active tab alone (`partial`), which is all the first frame shows;
 * the whole document, every note's text in it, follows after that frame.
 * When the active tab cannot be had that way, the whole document comes at
 * once, as before.
 */
export interface StartingSession {
  doc: SessionDocument | null;
  partial: boolean;
}

/**
 * The session's first screen: the stored document with its active tab alone,
 * else the whole document. `asked` is the core's answer to the first-screen
 * request when it was sent before this code ran.
 */
export async function loadStartingSession(asked?: Promise<string | null>): Promise<StartingSession> {
  if (!isDesktopRuntime()) return { doc: null, partial: false };
  let first: SessionDocument | null = null;
  try {
    first = parseSession(await (asked ?? call("load_session_start")));
  } catch {
    first = null;
  }
  // A tab the window would not show (one of the knowledge base's) leaves the choice to the whole document.
  if (first && sessionStart(first).tabs) return { doc: first, partial: true };
  return { doc: await loadSession(), partial: false };
}

/**
 * The tabs once the whole document is in, after a start with its active tab
 * alone: the document's tabs in their order, where the started tab keeps the
 * record the window holds now (typed into meanwhile) or stays out when it
 * was closed, and after them the tabs the window opened meanwhile.
 */
export function joinStartedTabs(whole: SessionDocument, started: string, held: readonly Tab[]): Tab[] {
  const byId = new Map(held.map((t) => [t.id, t]));
  const fromWhole = sessionStart(whole).tabs ?? [];
  const joined: Tab[] = [];
  for (const tab of fromWhole) {
    if (tab.id !== started) {
      if (!byId.has(tab.id)) joined.push(tab);
      continue;
    }
    const now = byId.get(started);
    if (now) joined.push(now);
  }
  const taken = new Set(joined.map((t) => t.id));
  return [...joined, ...held.filter((t) => !taken.has(t.id))];
}

/** One for the window: it keeps the bytes of what did not change since the last write. */
const encoder = new SessionEncoder();
const wire = new SessionWire();

/** The core's answer when it no longer holds a piece the page named. */
const UNKNOWN_PIECES = "The session's earlier pieces are not known";

/**
 * Stores the session; failures are dropped (the next change tries again).
 * The request leaves before this returns, so a page that is unloading still
 * sends it from inside its "beforeunload" handler. Only the pieces the core
 * does not hold yet travel: what did not change since the last save is
 * named, not copied again on the page's thread.
 */
export function saveSession(doc: SessionDocument): Promise<void> {
  if (!isDesktopRuntime()) return Promise.resolve();
  const send = () => call("save_session_pieces", { body: wire.message(encoder.pieces(doc)) });
  return send().then(
    () => undefined,
    (e) => {
      wire.forget();
      // Saves overtaking each other on their way, or a core started anew: the same document, every piece in it.
      if (e === UNKNOWN_PIECES) return send().then(() => undefined, () => wire.forget());
      // The next change writes the whole document again.
      return undefined;
    },
  );
}

/** How long one slice of getting the next save ready may hold the page's thread. */
const PREPARE_SLICE_MS = 6;
/** How many bytes of pieces go to the core in one message while getting ready. */
const PREPARE_BATCH_BYTES = 256 * 1024;

/**
 * Gets the first save ready while nothing else runs: every tab's record is
 * encoded in short slices and its pieces handed to the core to hold, so
 * the first save after a key sends what the key changed, not every note.
 * `current` gives the document as it is now (a slice takes the tabs of the
 * moment). The returned function stops it.
 */
export function prepareSession(current: () => SessionDocument, delayMs = 500): () => void {
  if (!isDesktopRuntime()) return () => undefined;
  let stopped = false;
  let next = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const stage = (pieces: Uint8Array[]) => {
    const body = wire.stage(pieces);
    if (body) void call("save_session_pieces", { body }).catch(() => wire.forget());
  };
  const slice = () => {
    timer = null;
    if (stopped) return;
    const tabs = current().tabs;
    const until = performance.now() + PREPARE_SLICE_MS;
    const batch: Uint8Array[] = [];
    let size = 0;
    while (next < tabs.length && performance.now() < until && size < PREPARE_BATCH_BYTES) {
      for (const piece of encoder.warm(tabs[next++])) {
        batch.push(piece);
        size += piece.length;
      }
    }
    stage(batch);
    if (next < tabs.length) timer = setTimeout(slice, 0);
  };
  timer = setTimeout(slice, delayMs);
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
  };
}

/**
 * Stores what the window holds before the whole stored document has reached
 * it: the core keeps the stored tabs it has not read yet beside these.
 */
export function saveStartedSession(doc: SessionDocument): Promise<void> {
  if (!isDesktopRuntime()) return Promise.resolve();
  return call("save_session_started", { body: encoder.encode(doc) }).then(
    () => undefined,
    () => undefined,
  );
}

/**
 * Writes the document as the session file; rejects with the core's message.
 * Its text goes as the request's body: as a string inside an argument object
 * the whole document would be encoded a second time on the page's thread.
 */
export function storeSession(doc: SessionDocument): Promise<null> {
  return call("save_session", { body: encoder.encode(doc) });
}

export interface SessionStart {
  tabs: Tab[];
  activeTabId: string | null;
  vaults: Vault[];
  activeVaultId: string | null;
  recentFiles: string[];
  untitledCounter: number;
}

/**
 * The state a loaded document gives the root. Knowledge-base tabs of older
 * sessions are dropped; when no tab is left, the root keeps its initial tab
 * (`tabs` null) but still takes the vaults, recent files and counter.
 */
export function sessionStart(doc: SessionDocument): Omit<SessionStart, "tabs"> & { tabs: Tab[] | null } {
  const tabs = doc.tabs.filter((t) => t.kb !== true);
  const activeTabId = tabs.some((t) => t.id === doc.activeTabId) ? doc.activeTabId : (tabs[0]?.id ?? null);
  return {
    tabs: tabs.length ? tabs : null,
    activeTabId,
    vaults: doc.vaults,
    activeVaultId: doc.activeVaultId,
    recentFiles: doc.recentFiles,
    untitledCounter: doc.untitledCounter,
  };
}
