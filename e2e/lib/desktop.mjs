// Keys, windows and the system's file chooser through the window system
// (xdotool), so GTK and the window manager see them as a user's.
import { execFileSync } from "node:child_process";
import { screenCapture } from "./app.mjs";
import { until } from "./until.mjs";

export const xdotool = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8" });

/** Whether a visible window has a title matching `pattern`. */
export function windowShown(pattern) {
  try {
    return xdotool("search", "--onlyvisible", "--name", pattern).trim() !== "";
  } catch {
    return false;
  }
}

/** The id of the visible window whose title matches `pattern`, once it shows. */
export function windowNamed(pattern) {
  return until(() => xdotool("search", "--onlyvisible", "--name", pattern).trim().split("\n")[0], `a window named ${pattern}`);
}

export function mainWindow() {
  return windowNamed(" - Velmor$");
}

/** Key combinations to the main window, as the user presses them. */
export async function keys(...combos) {
  const id = await mainWindow();
  xdotool("windowactivate", "--sync", id);
  for (const combo of combos) xdotool("key", "--clearmodifiers", combo);
}

/** Text typed into the main window, `delay` ms between letters. */
export async function typeText(text, { delay = 5 } = {}) {
  const id = await mainWindow();
  xdotool("windowactivate", "--sync", id);
  xdotool("type", "--delay", delay, text);
}

/**
 * Types `path` into the chooser `dialog` and presses its default button. The
 * name is typed twice over a selection, since the chooser may drop the first
 * letters while its location bar opens, and Delete drops a subfolder it
 * completes inline.
 */
export function typeIntoChooser(dialog, path) {
  xdotool("windowactivate", "--sync", dialog);
  for (let i = 0; i < 2; i++) {
    xdotool("key", "ctrl+a");
    xdotool("type", "--delay", 10, path);
  }
  xdotool("key", "Delete");
  xdotool("key", "Return");
}

/**
 * Whether the program shows an override-redirect window: the location
 * field's completion list, which the window manager never frames.
 */
export function completionShown() {
  const tree = execFileSync("xwininfo", ["-root", "-children"], { encoding: "utf8" });
  const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+) "velmor": \("velmor"/gm)].map((m) => m[1]);
  return ids.some((id) => {
    let stats = "";
    try {
      stats = execFileSync("xwininfo", ["-id", id, "-stats"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
    } catch {
      return false; // gone since the tree was read
    }
    return /Map State: IsViewable/.test(stats) && /Override Redirect State: yes/.test(stats);
  });
}

/**
 * A check, called on each poll while waiting on `dialog`, that presses the
 * chooser's default button again once the location field's completion list
 * has kept the Return: a name that exists is offered there as soon as the
 * folder is listed, and the list takes the key meant for the button. It acts
 * only when the dialog has kept the focus with the list shown for a second
 * of polls, so a dialog that is closing (its list going with it) is never
 * sent keys that would reach the window behind it. Escape closes
 * only the list while it shows.
 */
export function completionRetry(dialog) {
  let stuckSince = null;
  return () => {
    let active = "";
    try {
      active = xdotool("getactivewindow").trim();
    } catch {
      active = ""; // no window has the focus while one closes
    }
    if (active !== dialog.trim() || !completionShown()) {
      stuckSince = null;
      return;
    }
    stuckSince ??= Date.now();
    if (Date.now() - stuckSince < 1000) return;
    stuckSince = null;
    xdotool("key", "Escape");
    xdotool("key", "Return");
  };
}

/**
 * Types a full path into the system's file chooser, whose location field has
 * the focus, and confirms it. The field's completion may swallow a letter
 * while it first lists a folder, so the path is typed a second time over the
 * first; and it may complete a folder's only subfolder inline, as selected
 * text after the caret, which Delete drops. A chooser that stays open is
 * captured to `stuckShot` before the flow fails.
 */
export async function chooseInDialog(titlePattern, path, stuckShot = "dialog-stuck.png") {
  const dialog = await windowNamed(titlePattern);
  typeIntoChooser(dialog, path);
  try {
    await until(() => !windowShown(titlePattern), { what: "the dialog to close", ms: 10000 });
  } catch (e) {
    screenCapture(stuckShot);
    throw e;
  }
}

/** Where the web view's top left corner is on the screen, in CSS pixels. */
export async function viewOrigin(s) {
  const scale = await s.invoke("plugin:window|scale_factor");
  const content = await s.invoke("plugin:window|inner_position");
  const view = await s.invoke("plugin:webview|webview_position");
  return { x: (content.x + view.x) / scale, y: (content.y + view.y) / scale };
}

/**
 * Drags the files of `source` (a drag_source.py helper) along `path`
 * (screen points) and lets go. At each point over the view it waits until
 * the page heard the drag there: `lastHeard` (a function run in the page)
 * answers the last drag event the page recorded, `{ type, position }`.
 * `whileOver` runs before the release; at the end the source has seen its
 * drag finish, so no step races the one before it.
 */
export async function dragFiles(s, source, path, { lastHeard, whileOver = async () => undefined }) {
  const [, sx, sy, sw, sh] = (await source.said("ready")).split(" ").map(Number);
  const inSource = (x, y) => x >= sx && x < sx + sw && y >= sy && y < sy + sh;
  const view = await viewOrigin(s);
  const begun = source.lines.filter((l) => l === "drag-begin").length;
  const finished = source.lines.filter((l) => l === "drag-end").length;
  xdotool("mousemove", sx + sw / 2, sy + sh / 2);
  xdotool("mousedown", 1);
  for (const [x, y] of path) {
    xdotool("mousemove", x, y);
    if (inSource(x, y)) continue;
    await source.said("drag-begin", begun + 1);
    await s.waitFor(
      `(x, y) => { const last = (${lastHeard})(); return last?.type === "over" && last.position.x === x && last.position.y === y; }`,
      `the page to hear the drag over ${x},${y}`,
      Math.round(x - view.x),
      Math.round(y - view.y),
    );
  }
  await whileOver();
  xdotool("mouseup", 1);
  await source.said("drag-end", finished + 1);
}

/**
 * Keeps every text the status line shows from now on, for `statusShown`: a
 * message gives way to "Ready" after a few seconds, which a busy machine
 * can let pass between two looks.
 */
export function recordStatuses(s) {
  return s.execute(() => {
    const line = document.querySelector("[data-testid=status]");
    window.__statusesShown = [line.textContent];
    new MutationObserver(() => window.__statusesShown.push(line.textContent)).observe(line, { childList: true, characterData: true, subtree: true });
  });
}

/** Waits until the status line has shown `text` since the last text this waited for. */
export function statusShown(s, text) {
  return s.waitFor(
    (t) => {
      const at = window.__statusesShown.indexOf(t);
      if (at < 0) return false;
      window.__statusesShown.splice(0, at + 1);
      return true;
    },
    `the status "${text}"`,
    text,
  );
}

/**
 * The middle of the first picture drawn in the shown note, in page
 * coordinates, once the layout has settled: the same place on two looks a
 * frame apart, so a double-click lands on it.
 */
export async function pictureCentre(s) {
  let last = null;
  return until(async () => {
    const now = await s.execute(() => {
      const img = document.querySelector("[data-tab-pane]:not([hidden]) .cm-md-image img");
      if (!img?.complete || !img.naturalWidth) return null;
      const r = img.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    });
    const settled = now && last && now.x === last.x && now.y === last.y;
    last = now;
    return settled && now;
  }, "the first picture drawn and still");
}
