// The live preview in the real window: a note drawn in place in "live" and
// "reading", the marks coming back under the caret, Ctrl+B, task boxes,
// the code header's Copy, table cells, structural table edits with undo,
// and Mermaid diagrams (a working, a broken and a hostile one). Keys go
// through xdotool, pointer presses through WebDriver's actions, so the
// window system delivers them as it would a user's.
//
// The mode switch has no control of its own yet: under automation the root
// offers window.__velmorSetMode, and the flows use it.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { Origin, Button } from "selenium-webdriver/lib/input.js";
import { flowsWithFolder, handOver, saveArtifact } from "../lib/app.mjs";
import { until } from "../lib/until.mjs";
import { keys, typeText } from "../lib/desktop.mjs";


const NOTE = `# Live note

Some **bold** text and _italic_ and a plain word here.

1. first
2. second
3. third

- [ ] open task
- [x] done task

\`\`\`js
const answer = 42;
\`\`\`

| Name | Value |
|---|:---:|
| alpha | one |
| beta | two |

![diagram](pic.png)

\`\`\`mermaid
graph TD
  A[Start] --> B[End]
\`\`\`

|a|b|
|-|-|

Last line.
`;

const HOSTILE = `# Hostile

\`\`\`mermaid
flowchart TD
  A["<img src=x onerror='window.__hostile = 1'>"] --> B["<script>window.__hostile = 2</script>"]
  click A callback "tip"
  click B "javascript:window.__hostile = 3"
\`\`\`

\`\`\`mermaid
graph TD
  A -->
\`\`\`
`;

const { flow, current } = flowsWithFolder("live-preview");
// The running flow's session.
let s;

// The editor's text, read through the view the editor keeps on its content element.
const docText = () =>
  s.execute(() => {
    const content = document.querySelector("[data-tab-pane]:not([hidden]) .cm-content");
    return content?.cmTile?.root?.view?.state.doc.toString() ?? null;
  });

const waitText = (what, test) => until(async () => test(await docText()), what);

/** The centre of the first element matching `css` (optionally the n-th), in viewport pixels. */
async function centre(css, n = 0) {
  return s.waitFor(
    (css, n) => {
      const el = document.querySelectorAll(css)[n];
      if (!el) return null;
      el.scrollIntoView({ block: "nearest" });
      const r = el.getBoundingClientRect();
      return r.width && r.height ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
    },
    { what: `the element ${css} #${n}` },
    css,
    n,
  );
}

async function press(css, n = 0) {
  const { x, y } = await centre(css, n);
  await s.clickAt(x, y);
}

async function hover(css, n = 0) {
  const { x, y } = await centre(css, n);
  await s.driver.actions().move({ x: Math.round(x), y: Math.round(y), origin: Origin.VIEWPORT }).perform();
}

const setMode = (mode) => s.execute((m) => window.__velmorSetMode(m), mode);

async function shot(name) {
  saveArtifact(name, await s.screenshot());
}

/** Starts the flow's program showing a note with `text`. */
async function openNote(text, name = "note.md") {
  const path = join(current.folder, name);
  writeFileSync(path, text);
  s = await current.program.start();
  await handOver(current.program.home, path);
  await waitText("the note in the editor", (t) => t === text);
  return path;
}


flow("a note in live and in reading form", async () => {
  await openNote(NOTE);
  await s.waitFor(() => document.querySelector(".cm-md-mermaid-box svg") && document.querySelectorAll(".cm-md-tableblock").length === 2, {
    what: "the tables and the diagram drawn",
  });
  // The caret off the heading, where its marks would show.
  await s.execute(() => window.__velmorEditor().focusLine(1e9));
  await s.waitFor(() => document.querySelector(".cm-md-h1")?.textContent === "Live note", { what: "the heading drawn without its marks" });
  const live = await s.execute(() => ({
    h1: document.querySelector(".cm-md-h1")?.textContent,
    bold: document.querySelector(".cm-md-bold")?.textContent,
    numbers: Array.from(document.querySelectorAll(".cm-md-list-number"), (e) => e.textContent),
    tasks: Array.from(document.querySelectorAll(".cm-md-task"), (e) => e.textContent),
    codeLabel: document.querySelector(".cm-md-codehead-label")?.textContent,
    controls: document.querySelectorAll(".cm-md-tbl-addrow").length,
    // The picture is drawn in place of its Markdown, with its text as its alt.
    picture: Array.from(document.querySelectorAll(".cm-content img"), (i) => i.alt).includes("diagram"),
  }));
  assert.deepEqual(live, { h1: "Live note", bold: "bold", numbers: ["1.", "2.", "3."], tasks: ["☐", "☑"], codeLabel: "js", controls: 2, picture: true });
  await shot("live-preview-live.png");

  await setMode("reading");
  await s.waitFor(() => document.querySelectorAll(".cm-md-tableblock").length === 2 && !document.querySelector(".cm-md-tbl-addrow"), {
    what: "the tables in reading form",
  });
  const cellsEditable = await s.execute(() => Array.from(document.querySelectorAll(".cm-md-tablecell")).some((c) => c.isContentEditable));
  assert.equal(cellsEditable, false, "reading: no cell is editable");
  await shot("live-preview-reading.png");
  await setMode("live");
  await s.waitFor(() => !!document.querySelector(".cm-md-tbl-addrow"), { what: "the table controls back in live" });
});

flow("the caret brings the marks back; Ctrl+B on a word and again", async () => {
  await openNote(NOTE);
  await press(".cm-md-bold");
  await s.waitFor(() => Array.from(document.querySelectorAll(".cm-line")).some((l) => l.textContent.includes("Some **bold** text")), {
    what: "the bold marks shown at the caret",
  });
  // The caret into "plain": the word between "a" and "word".
  const { x, y } = await s.letterPoint("plain", { at: 2 });
  await s.clickAt(x, y);
  await keys("ctrl+b");
  await waitText("the word made bold", (t) => t.includes("a **plain** word"));
  await keys("ctrl+b");
  await waitText("the bold taken away again", (t) => t.includes("a plain word"));
});

flow("a task box, the code header's Copy", async () => {
  await openNote(NOTE);
  await press(".cm-md-task-open");
  await waitText("the task checked", (t) => t.includes("- [x] open task"));
  await setMode("source");
  await s.waitFor(() => Array.from(document.querySelectorAll(".cm-line"), (l) => l.textContent).includes("- [x] open task"), {
    what: "the checked marker in source",
  });
  await setMode("live");

  await s.invoke("plugin:clipboard-manager|write_text", { text: "before" });
  await hover(".cm-md-codehead-copy");
  await press(".cm-md-codehead-copy");
  await s.waitFor(() => document.querySelector(".cm-md-codehead-copy")?.textContent.includes("Copied"), { what: "Copied on the button" });
  await until(async () => (await s.invoke("plugin:clipboard-manager|read_text")) === "const answer = 42;", "the code on the clipboard");
  await shot("live-preview-copied.png");
});

/** The cell at `n` among the note's cells, with its text selected. */
async function intoCell(n) {
  await press(".cm-md-tablecell", n);
  await s.waitFor((n) => document.activeElement === document.querySelectorAll(".cm-md-tablecell")[n], { what: `cell ${n} focused` }, n);
}

flow("typing in table cells: escaped pipes, line breaks, Tab, the trailing backslash", async () => {
  await openNote(NOTE);
  await s.waitFor(() => document.querySelectorAll(".cm-md-tableblock").length === 2, { what: "the tables" });
  const block = await s.execute(() => document.querySelector(".cm-md-tableblock"));
  // Cell 2 is "alpha", the first body cell.
  await intoCell(2);
  await keys("ctrl+a");
  await typeText("a|b", { delay: 20 });
  await waitText("the pipe escaped in the source", (t) => t.includes("| a\\|b | one |"));
  await keys("shift+Return");
  await typeText("c", { delay: 20 });
  await waitText("the line break written <br>", (t) => t.includes("| a\\|b<br>c | one |"));
  assert.equal(await s.execute((b) => b === document.querySelector(".cm-md-tableblock"), block), true, "the same table element while typing");
  await keys("Tab");
  await s.waitFor(() => document.activeElement === document.querySelectorAll(".cm-md-tablecell")[3], { what: "Tab to the next cell" });

  // The compact table's first cell: a backslash typed at its end.
  const compact = (await s.execute(() => document.querySelectorAll(".cm-md-tablecell").length)) - 2;
  await intoCell(compact);
  await keys("End");
  await typeText("\\", { delay: 20 });
  await waitText("the backslash kept apart from the pipe", (t) => t.includes("|a\\ |b|\n|-|-|"));
  await keys("Return");
  await s.waitFor(
    () => Array.from(document.querySelectorAll(".cm-md-tableblock")).pop().querySelectorAll(".cm-md-tablecell").length === 2,
    { what: "the compact table still with two cells" },
  );
  await shot("live-preview-cells.png");
});

flow("add a row, delete a column, drag a column, then undo back to the first text", async () => {
  await openNote(NOTE);
  const first = await docText();
  await hover(".cm-md-tableblock");
  await press(".cm-md-tbl-addrow");
  await waitText("a row added", (t) => t.includes("| beta | two |\n|  |  |"));
  await hover(".cm-md-tableblock th");
  await press(".cm-md-tableblock th .cm-md-tbl-del");
  await waitText("the first column deleted", (t) => t.includes("| Value |\n| :---: |"));
  await press(".cm-md-tbl-addcol");
  await waitText("a column added", (t) => t.includes("| Value | Column |"));
  // Drag the new column's grip onto the first column.
  await hover(".cm-md-tableblock th", 1);
  const from = await centre(".cm-md-tableblock th .cm-md-tbl-grip", 1);
  const to = await centre(".cm-md-tableblock th", 0);
  await s.driver
    .actions()
    .move({ x: Math.round(from.x), y: Math.round(from.y), origin: Origin.VIEWPORT })
    .press(Button.LEFT)
    .move({ x: Math.round((from.x + to.x) / 2), y: Math.round(to.y), origin: Origin.VIEWPORT })
    .move({ x: Math.round(to.x), y: Math.round(to.y), origin: Origin.VIEWPORT })
    .release(Button.LEFT)
    .perform();
  await waitText("the column moved to the front", (t) => t.includes("| Column | Value |"));
  await shot("live-preview-table-edits.png");
  for (let i = 0; i < 8 && (await docText()) !== first; i++) {
    const before = await docText();
    await keys("ctrl+z");
    await waitText("one step undone", (t) => t !== before);
  }
  assert.equal(await docText(), first, "undo brings back the first text");
});

flow("Mermaid: a hostile diagram runs nothing, a broken one shows its message", async () => {
  await openNote(HOSTILE, "hostile.md");
  await s.waitFor(() => document.querySelectorAll(".cm-md-mermaid-box").length === 2 && !document.querySelector(".cm-md-mermaid-loading"), {
    what: "both diagrams rendered",
    ms: 30000,
  });
  const result = await s.execute(() => {
    const [good, bad] = document.querySelectorAll(".cm-md-mermaid-box");
    const svg = good.querySelector("svg");
    // Press every node, as a reader of the shared note would.
    for (const node of good.querySelectorAll(".node, a, foreignObject *")) {
      for (const type of ["mousedown", "mouseup", "click"]) node.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true }));
    }
    return {
      drawn: !!svg,
      hostile: window.__hostile ?? null,
      handlers: Array.from(good.querySelectorAll("*")).filter((e) => Array.from(e.attributes).some((a) => /^on/i.test(a.name))).length,
      scriptLinks: Array.from(good.querySelectorAll("a")).filter((a) => /javascript:/i.test(a.getAttribute("href") ?? a.getAttribute("xlink:href") ?? "")).length,
      scripts: good.querySelectorAll("script").length,
      error: bad.classList.contains("cm-md-mermaid-error") ? bad.textContent : null,
    };
  });
  await shot("live-preview-mermaid-hostile.png");
  assert.equal(result.drawn, true);
  assert.equal(result.hostile, null, "no script of the diagram ran");
  assert.deepEqual([result.handlers, result.scriptLinks, result.scripts], [0, 0, 0]);
  assert.match(result.error ?? "", /^⚠ Mermaid: /);
});
