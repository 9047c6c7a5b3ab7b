// The window's keyboard map: which action a key press asks for, as a pure
// function of the key and a few facts about the window at that moment. The
// root's capture-phase listener asks it before any editor sees the key, so
// one press of a shortcut acts once.
//
// Ctrl is the modifier here; Meta (the "Super" or "Command" key) counts too,
// so keyboards that send either work the same.

export type KeyAction =
  | "toggleFullscreen"
  | "closeFloatingOutline"
  | "leaveFocusMode"
  | "toggleOutline"
  | "toggleSidebar"
  | "toggleFocusMode"
  | "generateToken"
  | "beautify"
  | "openSearch"
  | "newMarkdown"
  | "closeActiveTab"
  | "save"
  | "saveAs"
  | "open"
  | "tableCellBold"
  | "tableCellItalic"
  | "recentFiles"
  | "nextTab"
  | "previousTab"
  | "planUndo"
  | "planRedo"
  | "editorUndo"
  | "editorRedo";

/** The parts of a KeyboardEvent the map reads. */
export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/** What is true of the window when the key arrives. */
export interface KeyContext {
  /** The full-window picture viewer is open: it owns every key. */
  diagramViewerOpen: boolean;
  floatingOutlineOpen: boolean;
  focusMode: boolean;
  tabCount: number;
  /** The active tab is a plan note shown as a plan (not as source). */
  planShown: boolean;
  /** The key was pressed inside an editor, which keeps its own undo. */
  inEditor: boolean;
  /** The focus is in a live-preview table cell. */
  inTableCell: boolean;
}

export interface KeyDecision {
  /** Null: the key is swallowed without an action (Ctrl+Tab with one tab). */
  action: KeyAction | null;
  /** Also kept from the editors' own listeners, so the action runs once. */
  stop: boolean;
}

const act = (action: KeyAction | null, stop = false): KeyDecision => ({ action, stop });

/**
 * Whether the press names `letter` (a lower-case letter or a digit): by the
 * character it types, or by the physical key, so shortcuts keep working on
 * layouts whose letters differ or with Shift changing the character.
 */
export function isKey(press: Pick<KeyPress, "key" | "code">, letter: string): boolean {
  if (press.key.toLowerCase() === letter) return true;
  return /^\d$/.test(letter) ? press.code === `Digit${letter}` : press.code === `Key${letter.toUpperCase()}`;
}

/**
 * The action for a key press, or null when the root leaves the key alone
 * (it then reaches the page and the editors unchanged). The tests run in a
 * fixed order and the first match decides.
 */
export function mapKey(press: KeyPress, ctx: KeyContext): KeyDecision | null {
  if (ctx.diagramViewerOpen) return null;
  const mod = press.ctrlKey || press.metaKey;
  const shift = press.shiftKey;

  if (press.key === "F11") return act("toggleFullscreen");
  if (press.key === "Escape") {
    if (ctx.floatingOutlineOpen) return act("closeFloatingOutline");
    if (ctx.focusMode) return act("leaveFocusMode");
    return null;
  }
  if (mod && shift && isKey(press, "i")) return act("toggleOutline");
  if (mod && shift && isKey(press, "e")) return act("toggleSidebar");
  if (mod && shift && isKey(press, "f")) return act("toggleFocusMode");
  if (mod && shift && isKey(press, "g")) return act("generateToken");
  if (press.altKey && shift && !mod && isKey(press, "f")) return act("beautify");
  if (!mod) return null;

  if (isKey(press, "f") && !shift) return act("openSearch");
  if (isKey(press, "t")) return act("newMarkdown");
  if (isKey(press, "w")) return act("closeActiveTab");
  if (isKey(press, "s")) return act(shift ? "saveAs" : "save", true);
  if (isKey(press, "o")) return act("open");
  if ((isKey(press, "b") || isKey(press, "i")) && !shift) {
    if (!ctx.inTableCell) return null;
    return act(isKey(press, "b") ? "tableCellBold" : "tableCellItalic");
  }
  if (isKey(press, "r")) return act("recentFiles");
  if (press.key === "Tab" || press.code === "Tab") {
    // Taken with any number of tabs, so the focus never walks out of the page.
    if (ctx.tabCount < 2) return act(null);
    return act(shift ? "previousTab" : "nextTab");
  }
  const undo = isKey(press, "z") && !shift;
  const redo = isKey(press, "y") || (isKey(press, "z") && shift);
  if (undo || redo) {
    // Taken here alone: the plan view would otherwise hear the same key and step twice.
    if (ctx.planShown) return act(undo ? "planUndo" : "planRedo", true);
    if (ctx.inEditor) return null;
    return act(undo ? "editorUndo" : "editorRedo");
  }
  return null;
}

/** Whether an element is inside an editor, where Ctrl+Z is the editor's own. */
export function insideEditor(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : null;
  return !!el?.closest(".cm-editor, .editor-host, .editor-surface");
}

export function insideTableCell(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : null;
  return !!el?.closest(".cm-md-tablecell");
}
