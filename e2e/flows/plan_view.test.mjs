// The plan view in the real window, on a plan note written here (prose above,
// an ordinary table below the plan, an extra column and a notes block),
// opened by a second launch: cell edits, chart drags, undo with the caret in
// a cell, a holiday set, the Resources view, task details, saving and
// reopening, the source view and its undo steps, and the date picker.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Button, Origin } from "selenium-webdriver/lib/input.js";
import { handOver, saveArtifact, withHome } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { until } from "../lib/until.mjs";
import { keys, mainWindow, typeText, viewOrigin, xdotool } from "../lib/desktop.mjs";

const PROSE = "# Launch plan\n\nProse above the plan stays byte for byte, *including this*.\n\n";
const TABLE = [
  "| # | Task | Start | Days | % | Resource | Phase | Notes |",
  "| --- | --- | --- | --- | --- | --- | --- | --- |",
  "| 1 | Prepare | 2026-04-01 | 4 | | Ann | Alpha | |",
  "| 2 | Build | | 5 | | Ann | Beta | |",
  "| 3 | Review | | 2 | | Bob | Gamma | |",
  "| 4 | Ship | 2026-04-01 | 3 | | Ann | Delta | |",
].join("\n");
const BLOCK = [
  "```velmor-plan",
  "version: 1",
  "start: 2026-04-01",
  "workdays: [mon, tue, wed, thu, fri]",
  "holidays: []",
  "view: { zoom: day, critical: false }",
  "deps: { 2: [{ on: 1, type: FS, lag: 0 }] }",
  "```",
].join("\n");
const NOTES = "```velmor-plan-notes\n## 1\n\n### Description\nGather the inputs.\n```";
const LOWER = "\n\nBelow the plan, an ordinary table:\n\n| Name | Value |\n| --- | --- |\n| kept | 1 |\n";
const NOTE = `${PROSE}${TABLE}\n\n${BLOCK}\n\n${NOTES}${LOWER}`;

// A cell shows plain text (role "textbox") until it is pointed at or focused, then a text field.
const cell = (s, id, col) =>
  s.execute((id, col) => {
    const el = document.querySelector(`.plan-task-pane [data-task-id="${id}"] [data-col="${col}"] .plan-field`);
    return el ? (el instanceof HTMLInputElement ? el.value : el.textContent) : null;
  }, id, col);
const waitCell = (s, id, col, value) =>
  s.waitFor(
    (id, col, value) => {
      const el = document.querySelector(`.plan-task-pane [data-task-id="${id}"] [data-col="${col}"] .plan-field`);
      return !!el && (el instanceof HTMLInputElement ? el.value : el.textContent) === value;
    },
    { what: `task ${id}'s ${col} to read ${value}` },
    id,
    col,
    value,
  );
const placeholder = (s, id, col) =>
  s.execute((id, col) => {
    const el = document.querySelector(`.plan-task-pane [data-task-id="${id}"] [data-col="${col}"] .plan-field`);
    return el ? (el instanceof HTMLInputElement ? el.placeholder : el.getAttribute("aria-placeholder")) : null;
  }, id, col);

/** Focuses a cell's field with a real click and selects its text. */
async function focusCell(s, id, col) {
  const field = await s.find(`.plan-task-pane [data-task-id="${id}"] [data-col="${col}"] .plan-field`);
  await field.click();
  await s.waitFor((id, col) => document.activeElement === document.querySelector(`.plan-task-pane [data-task-id="${id}"] [data-col="${col}"] input`), { what: `focus in ${col}` }, id, col);
  await keys("ctrl+a");
}

async function clickButton(s, text) {
  await s.waitFor((t) => [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === t && !b.disabled), { what: `the button "${text}"` }, text);
  const el = await s.execute((t) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === t), text);
  await el.click();
}

/** Drags from the middle of an element by dx CSS pixels with WebDriver pointer actions. */
async function drag(s, css, dx, { at = "middle" } = {}) {
  const r = await s.execute((css) => {
    document.querySelector(css).scrollIntoView({ block: "center", inline: "center" });
    const b = document.querySelector(css).getBoundingClientRect();
    return { x: b.left, y: b.top, w: b.width, h: b.height };
  }, css);
  const x = Math.round(at === "right" ? r.x + r.w - 2 : r.x + r.w / 2);
  const y = Math.round(r.y + r.h / 2);
  const a = s.driver.actions();
  a.move({ x, y, origin: Origin.VIEWPORT }).press(Button.LEFT);
  for (let i = 1; i <= 4; i++) a.move({ x: x + Math.round((dx * i) / 4), y, origin: Origin.VIEWPORT, duration: 30 });
  await a.release(Button.LEFT).perform();
  await s.driver.actions().clear();
}

const onDisk = (path) => readFileSync(path, "utf8");

/** Where a point of an element lies on the screen, for the pointer through the window system. */
async function screenPoint(s, css, { at = "middle" } = {}) {
  const origin = await viewOrigin(s);
  const r = await s.execute((css) => {
    const b = document.querySelector(css).getBoundingClientRect();
    return { x: b.left, y: b.top, w: b.width, h: b.height };
  }, css);
  const x = at === "right" ? r.x + r.w - 2 : at === "left" ? r.x + 20 : r.x + r.w / 2;
  return { x: Math.round(origin.x + x), y: Math.round(origin.y + r.y + r.h / 2) };
}

const headerOrder = (s) => s.execute(() => [...document.querySelectorAll(".plan-grid-head [data-col]")].map((el) => el.dataset.col));
const headerWidth = (s, col) => s.execute((col) => document.querySelector(`.plan-grid-head [data-col="${col}"]`).getBoundingClientRect().width, col);

test("the plan view edits, drags, undoes, saves and keeps what is not the plan", () =>
  withHome({}, async ({ start, home }) => {
    const path = join(home.root, "plan.md");
    writeFileSync(path, NOTE);
    const s = await start();
    await handOver(home, path);

    // 1. The plan view shows.
    await s.waitFor(() => !!document.querySelector("[data-tab-pane]:not([hidden]) [data-testid=project-plan] .plan-row"), { what: "the plan view" });
    await waitCell(s, 3, "task", "Review");
    saveArtifact("plan-view-open.png", await s.screenshot());
    // The file actions lead the plan's own toolbar; no editor toolbar sits above it.
    assert.deepEqual(
      await s.execute(() => ({
        first: [...document.querySelectorAll(".plan-toolbar .tb-file button")].map((b) => b.getAttribute("aria-label")),
        editorBars: document.querySelectorAll(".editor-panel > .tb").length,
      })),
      { first: ["Save", "Save As", "Export"], editorBars: 0 },
    );

    // 2. Name, days and predecessor typed into task 3: dates, bar and arrow follow.
    await focusCell(s, 3, "task");
    await typeText("Write report");
    await waitCell(s, 3, "task", "Write report");
    await focusCell(s, 3, "days");
    await typeText("3");
    // Tab and Shift+Tab move between the cells' fields, as between any text fields.
    const focusedCol = () => s.execute(() => (document.activeElement instanceof HTMLInputElement ? document.activeElement.closest("[data-col]")?.dataset.col : null));
    await keys("Tab");
    await until(async () => (await focusedCol()) === "start", { what: "Tab into Start" });
    await keys("shift+Tab");
    await until(async () => (await focusedCol()) === "days", { what: "Shift+Tab back into Days" });
    assert.equal(await cell(s, 3, "days"), "3");
    await focusCell(s, 3, "predecessor");
    await typeText("2FS+1");
    await keys("Return");
    // Task 1 ends Mon 6 April, task 2 runs 7-13 April, one lag day, then 15-17 April.
    await waitCell(s, 3, "end", "2026-04-17");
    assert.equal(await placeholder(s, 3, "start"), "2026-04-15");
    assert.equal(await cell(s, 3, "task"), "Write report", "the space typed stays");
    const chart = await s.execute(() => ({
      arrows: document.querySelectorAll(".gantt-arrow").length,
      bar: document.querySelector('.gantt-body [data-task-id="3"] .gantt-bar')?.getAttribute("width"),
    }));
    assert.deepEqual(chart, { arrows: 2, bar: "90" });

    // 3. Task 4's bar two days right, then task 1's right end one day left.
    await drag(s, '.gantt-body [data-task-id="4"] .gantt-bar', 60);
    await waitCell(s, 4, "start", "2026-04-03");
    assert.equal(await cell(s, 4, "days"), "3");
    await drag(s, '.gantt-body [data-task-id="1"] .gantt-handle-r', -30, { at: "right" });
    await waitCell(s, 1, "days", "3");
    assert.equal(await cell(s, 1, "start"), "2026-04-01");

    // 4. Ctrl+Z with the caret in a cell takes back the drag, not the field's typing.
    await focusCell(s, 2, "task");
    await keys("End", "ctrl+z");
    await waitCell(s, 1, "days", "4");
    assert.equal(await cell(s, 2, "task"), "Build");

    // 5. A holiday set: the April holidays are shaded and the dates move.
    await clickButton(s, "Holidays ▾");
    const setLabel = await s.execute(() => [...document.querySelectorAll(".plan-menu button")].map((b) => b.textContent.trim()).find((t) => t.includes("Thailand (Bank of Thailand 2026)")));
    assert.ok(setLabel, "the Thai set is offered");
    await clickButton(s, setLabel);
    await waitCell(s, 1, "end", "2026-04-07");
    assert.equal(await cell(s, 2, "end"), "2026-04-17");
    const shaded = await s.execute(() => document.querySelectorAll(".gantt-body .gantt-holiday").length);
    assert.ok(shaded >= 4, `${shaded} holiday columns`);

    // 6. The Resources view hatches Ann's overlapping tasks.
    await clickButton(s, "Resources");
    await s.waitFor(() => document.querySelectorAll("[data-testid=plan-resources] .gantt-conflict").length > 0, { what: "hatched conflicts" });
    assert.equal(await s.execute(() => document.querySelectorAll("[data-testid=plan-resources] .gantt-arrow").length), 0);
    saveArtifact("plan-view-resources.png", await s.screenshot());
    await clickButton(s, "Tasks");

    // 7. A risk text whose lines look like the notes block's own markers.
    await s.waitFor(() => !!document.querySelector('.plan-task-pane [data-task-id="3"] .plan-details'), { what: "the details button" });
    await (await s.find('.plan-task-pane [data-task-id="3"] .plan-details')).click();
    await (await s.find('.plan-dialog textarea[aria-label="Risk"]')).click();
    await typeText("## 3");
    await keys("Return");
    await typeText("```");
    await keys("Escape");
    await s.waitFor(() => !document.querySelector(".plan-dialog"), { what: "the dialog to close" });

    // 8. Saved, closed, reopened: the texts are unchanged and only the plan regions changed.
    await keys("ctrl+s");
    await until(() => onDisk(path).includes("### Risk"), { what: "the save" });
    const saved = onDisk(path);
    assert.ok(saved.startsWith(PROSE + "| # "), "the prose above is byte-identical");
    assert.ok(saved.endsWith(LOWER), "the lower table is byte-identical");
    assert.match(saved, /\| Write report +\|/);
    for (const [name, phase] of [["Prepare", "Alpha"], ["Build", "Beta"], ["Write report", "Gamma"], ["Ship", "Delta"]]) {
      assert.match(saved, new RegExp(`\\| ${name} +\\|[^\\n]*\\| ${phase} +\\|`), `${name} keeps its phase`);
    }
    // The file is written before the tab records the save; closing earlier would ask about unsaved changes.
    await s.waitFor(() => !document.querySelector("[role=tab][aria-selected=true] .tab-dirty"), { what: "the tab to count as saved" });
    await s.execute(() => document.querySelector("[role=tab][aria-selected=true] .tab-close")?.click());
    try {
      await s.waitFor(() => ![...document.querySelectorAll("[role=tab] .tab-name")].some((t) => t.textContent === "plan.md"), { what: "the tab to close" });
    } catch (e) {
      saveArtifact("plan-view-close-failed.png", await s.screenshot());
      throw e;
    }
    await handOver(home, path);
    try {
      await waitCell(s, 3, "task", "Write report");
    } catch (e) {
      saveArtifact("plan-view-reopen-failed.png", await s.screenshot());
      throw e;
    }
    await (await s.find('.plan-task-pane [data-task-id="3"] .plan-details')).click();
    const risk = await s.execute(() => document.querySelector('.plan-dialog textarea[aria-label="Risk"]').value);
    assert.equal(risk, "## 3\n```");
    await keys("Escape");
    await s.waitFor(() => !document.querySelector(".plan-dialog"), { what: "the dialog to close" });

    // 9. A plan edit, prose typed in the source view, then undo and redo in the plan view.
    await focusCell(s, 4, "notes");
    await typeText("plan edit");
    await waitCell(s, 4, "notes", "plan edit");
    await clickButton(s, "Source");
    await s.waitFor(() => {
      const pane = document.querySelector("[data-tab-pane]:not([hidden]) .cm-content");
      pane?.focus();
      return !!pane && document.activeElement === pane;
    }, { what: "the source editor" });
    await keys("ctrl+Home");
    await typeText("Typed in the source. ");
    // The keys reach the editor a moment after they are sent; all of them must land before the switch.
    await s.waitFor(() => document.querySelector("[data-tab-pane]:not([hidden]) .cm-content")?.textContent.includes("Typed in the source. "), {
      what: "the typing in the source view",
    });
    await clickButton(s, "Open as Plan");
    await focusCell(s, 1, "task");
    await keys("End");
    const saveAndRead = async (check, what) => {
      await keys("ctrl+s");
      try {
        return await until(() => (check(onDisk(path)) ? onDisk(path) : null), { what });
      } catch (e) {
        saveArtifact("plan-view-undo-failed.png", await s.screenshot());
        throw new Error(`${e.message}; on disk: ${JSON.stringify(onDisk(path).slice(0, 400))}`);
      }
    };
    await saveAndRead((t) => t.includes("Typed in the source. ") && t.includes("plan edit"), "both changes saved");
    await keys("ctrl+z");
    await saveAndRead((t) => !t.includes("Typed in the source. ") && t.includes("plan edit"), "the typing undone, the plan edit kept");
    await keys("ctrl+z");
    await saveAndRead((t) => !t.includes("plan edit"), "the plan edit undone");
    await keys("ctrl+y");
    await saveAndRead((t) => !t.includes("Typed in the source. ") && t.includes("plan edit"), "the plan edit redone");
    await keys("ctrl+shift+z");
    await saveAndRead((t) => t.includes("Typed in the source. ") && t.includes("plan edit"), "the typing redone");

    // 10. The date picker sets a start.
    const picker = await s.execute(() => {
      const i = document.createElement("input");
      i.type = "date";
      return { dateType: i.type, showPicker: typeof i.showPicker };
    });
    console.log(`# date input in this web view: type=${picker.dateType}, showPicker ${picker.showPicker}`);
    await (await s.find('.plan-task-pane [data-task-id="2"] [data-col="start"] .plan-pick')).click();
    await s.waitFor(() => !!document.querySelector('.plan-calendar [data-date="2026-04-08"]'), { what: "the calendar on the computed start" });
    saveArtifact("plan-view-calendar.png", await s.screenshot());
    await (await s.find('.plan-calendar [data-date="2026-04-20"]')).click();
    await waitCell(s, 2, "start", "2026-04-20");

    // 11. Task's header edge dragged 60 pixels right and released below the window; Notes dragged in front of Days.
    const win = await mainWindow();
    xdotool("windowactivate", "--sync", win);
    const taskW0 = await headerWidth(s, "task");
    const edge = await screenPoint(s, '.plan-grid-head [data-col="task"] .plan-col-handle');
    xdotool("mousemove", edge.x, edge.y);
    xdotool("mousedown", 1);
    for (let i = 1; i <= 4; i++) xdotool("mousemove", edge.x + 15 * i, edge.y);
    await s.waitFor(() => !!document.querySelector(".plan-col-guide"), { what: "the guide line" });
    const frame = Object.fromEntries(
      xdotool("getwindowgeometry", "--shell", win)
        .trim()
        .split("\n")
        .map((l) => l.split("=")),
    );
    const below = Number(frame.Y) + Number(frame.HEIGHT) + 20;
    // Released outside the window where the screen leaves room, else over the chart.
    xdotool("mousemove", edge.x + 60, below < 1000 ? below : edge.y + 200);
    console.log(`# header released at y ${below < 1000 ? below : edge.y + 200}, window bottom ${Number(frame.Y) + Number(frame.HEIGHT)}`);
    xdotool("mouseup", 1);
    await s.waitFor(() => !document.querySelector(".plan-col-guide"), { what: "the resize to end" });
    await until(async () => (await headerWidth(s, "task")) === taskW0 + 60, { what: `Task ${taskW0 + 60} pixels wide` });
    assert.equal(await s.execute(() => document.querySelector('.plan-task-pane [data-task-id="1"] [data-col="task"]').getBoundingClientRect().width), taskW0 + 60, "the cells follow");

    // The task pane widened to its widest, so that Notes and Days both show.
    const divider = await screenPoint(s, ".plan-divider");
    xdotool("mousemove", divider.x, divider.y);
    xdotool("mousedown", 1);
    for (let i = 1; i <= 4; i++) xdotool("mousemove", divider.x + 120 * i, divider.y);
    xdotool("mouseup", 1);
    await s.waitFor(() => document.querySelector(".plan-task-pane").getBoundingClientRect().width === 900, { what: "the task pane 900 pixels wide" });
    // Grabbed near its left edge: at the default widths the pane shows Notes only in part.
    const notes = await screenPoint(s, '.plan-grid-head [data-col="notes"]', { at: "left" });
    const days = await screenPoint(s, '.plan-grid-head [data-col="days"]');
    xdotool("mousemove", notes.x, notes.y);
    xdotool("mousedown", 1);
    for (let i = 1; i <= 6; i++) xdotool("mousemove", Math.round(notes.x + ((days.x - 10 - notes.x) * i) / 6), notes.y);
    await s.waitFor(() => !!document.querySelector(".plan-head-drop"), { what: "the drop mark" });
    saveArtifact("plan-view-column-drag.png", await s.screenshot());
    xdotool("mouseup", 1);
    await until(async () => (await headerOrder(s)).slice(0, 3).join() === "task,notes,days", { what: "Notes in front of Days" });
    await keys("ctrl+s");
    const columns = await until(() => /^view: .*colOrder: \[task, notes, days/m.test(onDisk(path)) && onDisk(path), { what: "the order saved" });
    assert.match(columns, new RegExp(`cols: \\{ id: \\d+, task: ${taskW0 + 60}, .*taskW: 900`));
    assert.ok(columns.endsWith(LOWER), "the lower table is still byte-identical");

    // 12. The row menu: a right-click on row 4 offers its actions; Insert above adds a row there; Ctrl+Z takes it back.
    const rowFour = await screenPoint(s, '.plan-task-pane [data-task-id="4"] .plan-id-cell span');
    xdotool("mousemove", rowFour.x, rowFour.y);
    xdotool("click", 3);
    await s.waitFor(() => !!document.querySelector(".plan-row-menu") && getComputedStyle(document.querySelector(".plan-row-menu")).visibility === "visible", { what: "the row menu" });
    const menu = await s.execute(() => ({
      items: [...document.querySelectorAll(".plan-row-menu [role=menuitem]")].map((b) => b.textContent.slice(1).trim()),
      selected: [...document.querySelectorAll(".plan-task-pane .plan-row-selected")].map((r) => r.dataset.taskId),
    }));
    assert.deepEqual(menu, { items: ["Insert above", "Insert below", "Indent", "Outdent", "Copy", "Paste", "Delete"], selected: ["4"] });
    saveArtifact("plan-view-row-menu.png", await s.screenshot());
    await clickButton(s, "Insert above");
    await waitCell(s, 4, "task", "New task");
    assert.equal(await cell(s, 5, "task"), "Ship");
    await keys("ctrl+z");
    await waitCell(s, 4, "task", "Ship");
  }));
