// Plan exports in the real window, as a user makes them from the plan's
// Export menu: the column dialog before an Excel workbook from the tasks
// view, none from the resources view, the HTML page; then the workbook read
// by a spreadsheet reader and LibreOffice, and the page opened in the web
// view from a loopback server that logs what is asked of it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { Button, Origin } from "selenium-webdriver/lib/input.js";
import { artifactPath, handOver, saveArtifact, withHome } from "../lib/app.mjs";
import { chooseInDialog, recordStatuses, statusShown, windowShown } from "../lib/desktop.mjs";
import { test } from "../lib/order.mjs";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..", "..");

const NOTE = [
  "# Launch plan",
  "",
  "| # | Task | Start | Days | % | Resource | Phase | Notes |",
  "| --- | --- | --- | --- | --- | --- | --- | --- |",
  "| 1 | Launch | | | | | | |",
  "| 2 | Prepare | 2026-04-01 | 4 | 100 | Ann | Alpha | gather inputs |",
  "| 3 | Build | | 5 | 50 | Ann | Beta | |",
  "| 4 | Review | | 2 | | Bob | Gamma | |",
  "| 5 | Ship | 2026-04-01 | 3 | | Ann | Delta | |",
  "| 6 | Done | | 0 | | | | |",
  "",
  "```velmor-plan",
  "version: 1",
  "start: 2026-04-01",
  "workdays: [mon, tue, wed, thu, fri]",
  "holidays: []",
  "view: { zoom: day, critical: false, colors: { 2: teal } }",
  "tree: { 1: [2, 3, 4] }",
  "deps: { 3: [{ on: 2, type: FS, lag: 0 }], 4: [{ on: 3, type: FS, lag: 0 }], 6: [{ on: 4, type: FS, lag: 0 }] }",
  "```",
  "",
].join("\n");

async function clickButton(s, text, within = "") {
  await s.waitFor((t, w) => [...document.querySelectorAll(`${w} button`)].some((b) => b.textContent.trim() === t && !b.disabled), { what: `the button "${text}"` }, text, within);
  const el = await s.execute((t, w) => [...document.querySelectorAll(`${w} button`)].find((b) => b.textContent.trim() === t), text, within);
  await el.click();
}

/** Opens the plan view's Export menu and picks an item, as a user does with the pointer. */
async function exportMenu(s, item) {
  const button = await s.find("[data-testid=project-plan] button[aria-label=Export]");
  await button.click();
  await clickButton(s, item, ".tb-menu");
}

const readWorkbook = (path) => JSON.parse(execFileSync("/usr/bin/python3", [join(repo, "e2e", "lib", "read_plan_workbook.py"), path], { encoding: "utf8" }));

test("a plan exports to Excel and HTML from its Export menu, with the column dialog only in the tasks view", () =>
  withHome({ failureShot: "plan-export-failed.png" }, async ({ start, home }) => {
    const folder = mkdtempSync(join(tmpdir(), "velmor-planexport-"));
    try {
      const path = join(home.root, "plan.md");
      writeFileSync(path, NOTE);
      const s = await start();
      await handOver(home, path);
      await s.waitFor(() => !!document.querySelector("[data-tab-pane]:not([hidden]) [data-testid=project-plan] .plan-row"), { what: "the plan view" });
      await recordStatuses(s);

      // Excel from the tasks view: the dialog first, Notes unticked, by month.
      await exportMenu(s, "Excel");
      await s.waitFor(() => document.querySelector(".plan-export-dialog .prompt-label")?.textContent === "Export Plan (Excel)", { what: "the export dialog" });
      saveArtifact("plan-export-dialog.png", await s.screenshot());
      const notes = await s.execute(() => [...document.querySelectorAll(".plan-export-columns label")].find((l) => l.textContent.trim() === "Notes"));
      await notes.click();
      await clickButton(s, "Month", ".plan-export-dialog");
      await clickButton(s, "Export", ".plan-export-dialog");
      const xlsx = join(folder, "plan.xlsx");
      await chooseInDialog("^Save", xlsx, "plan-export-save-stuck.png");
      await statusShown(s, "Exported plan.xlsx");

      const book = readWorkbook(xlsx);
      assert.deepEqual(book.sheets, ["Plan"]);
      assert.deepEqual(book.headers.slice(0, 9), ["#", "Task", "Days", "Start", "End", "%", "Predecessor", "Resource", "Phase"]);
      assert.ok(!book.headers.includes("Notes"));
      assert.equal(book.freeze, "J3", "frozen after the table columns and row 2");
      assert.ok(book.merged.includes("A1:I1"));
      assert.deepEqual(book.widths, { A: 4, B: 30 });
      assert.deepEqual(book.headerBold, [true, true]);
      assert.equal(book.title, "plan");
      // By month the first timeline column holds April, where Prepare's bar lies; the row is tinted teal.
      assert.deepEqual(book.rows[1].values, [2, "Prepare"]);
      assert.equal(book.rows[1].fills[0], "FFD5F2EF");
      assert.ok(book.rows[1].fills.includes("FF7FB1E8"));
      assert.deepEqual(book.media, ["xl/media/image1.png"]);
      assert.equal(book.anchors, 1, "one picture per summary");

      // LibreOffice opens it without repair and prints the task names.
      const out = join(folder, "pdf");
      execFileSync("soffice", ["--headless", `-env:UserInstallation=file://${join(folder, "lo")}`, "--convert-to", "pdf", "--outdir", out, xlsx], { stdio: "ignore", timeout: 180000 });
      const pdf = join(out, "plan.pdf");
      assert.ok(existsSync(pdf));
      const text = execFileSync("pdftotext", ["-layout", pdf, "-"], { encoding: "utf8" });
      for (const name of ["Launch", "Prepare", "Build", "Review", "Ship", "Done"]) assert.ok(text.includes(name), `${name} in\n${text}`);
      execFileSync("pdftoppm", ["-png", "-r", "50", pdf, artifactPath("plan-export-workbook")]);

      // The resources view exports at once, without the dialog.
      await clickButton(s, "Resources");
      await s.waitFor(() => !!document.querySelector("[data-testid=plan-resources]"), { what: "the resources view" });
      await exportMenu(s, "Excel");
      const resXlsx = join(folder, "plan-resources.xlsx");
      await chooseInDialog("^Save", resXlsx, "plan-export-save-stuck.png");
      await statusShown(s, "Exported plan-resources.xlsx");
      assert.equal(await s.execute(() => document.querySelector(".plan-export-dialog")), null);
      const res = readWorkbook(resXlsx);
      assert.deepEqual(res.sheets, ["Resources"]);
      assert.deepEqual(res.rows.map((r) => r.values[0]), ["Ann   ⚠ overlapping", "  Launch › Prepare", "  Ship", "  Launch › Build", "Bob", "  Launch › Review", "(Unassigned)", "  ◆ Done"]);
      assert.ok(res.rows[1].fills.includes("FFE2504A"), "Prepare runs red where Ship overlaps it");

      await exportMenu(s, "HTML");
      const resHtml = join(folder, "plan-resources.html");
      await chooseInDialog("^Save", resHtml, "plan-export-save-stuck.png");
      await statusShown(s, "Exported plan-resources.html");

      // HTML from the tasks view, through the dialog.
      await clickButton(s, "Tasks");
      await exportMenu(s, "HTML");
      await s.waitFor(() => document.querySelector(".plan-export-dialog .prompt-label")?.textContent === "Export Plan (HTML)", { what: "the export dialog" });
      await clickButton(s, "Export", ".plan-export-dialog");
      const html = join(folder, "plan.html");
      await chooseInDialog("^Save", html, "plan-export-save-stuck.png");
      await statusShown(s, "Exported plan.html");
      assert.ok(!windowShown("^Save"));

      await viewExportedPage(s, html, resHtml);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  }));

/** Serves the two pages from a loopback server that logs each request, and tries them in the driven window. */
async function viewExportedPage(s, tasksPage, resourcesPage) {
  const asked = [];
  const pages = { "/plan.html": readFileSync(tasksPage), "/plan-resources.html": readFileSync(resourcesPage) };
  const server = createServer((req, res) => {
    asked.push(req.url);
    const body = pages[req.url];
    if (body) res.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end(body);
    else res.writeHead(404).end();
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const base = `http://127.0.0.1:${server.address().port}`;
  try {
    await s.driver.get(`${base}/plan.html`);
    await s.waitFor(() => document.querySelectorAll(".plan-trow").length === 6, { what: "the exported page's rows" });
    assert.deepEqual(await s.execute(() => performance.getEntriesByType("resource").map((e) => e.name)), []);
    // The page opens at today; the plan's bars lie at the start of the chart.
    await s.waitFor(() => {
      const pane = document.getElementById("paneGantt");
      pane.scrollLeft = 0;
      return pane.scrollLeft === 0 && document.querySelector(".plan-gantt-header").getBoundingClientRect().left >= pane.getBoundingClientRect().left;
    }, { what: "the chart at its start" });
    saveArtifact("plan-export-page-tasks.png", await s.screenshot());

    // Collapsing the summary hides its rows and their bars.
    await (await s.find('[data-collapse="1"]')).click();
    await s.waitFor(() => document.querySelectorAll(".plan-trow").length === 3 && document.querySelectorAll(".plan-bar-g").length === 1, { what: "the summary collapsed" });
    await (await s.find('[data-collapse="1"]')).click();
    await s.waitFor(() => document.querySelectorAll(".plan-trow").length === 6, { what: "the summary open again" });

    // A row press marks the links at either end active.
    await (await s.find('.plan-trow[data-row="3"] .plan-name-cell')).click();
    await s.waitFor(() => document.querySelectorAll(".plan-dep-link.active").length === 2, { what: "Build's two links active" });

    // The divider keeps the left pane within 160..900 px.
    const paneWidth = () => s.execute(() => document.getElementById("paneTask").getBoundingClientRect().width);
    for (const [dx, want] of [[-2000, 160], [3000, 900]]) {
      const r = await s.execute(() => {
        const b = document.getElementById("divider").getBoundingClientRect();
        return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2), right: window.innerWidth - 2 };
      });
      const a = s.driver.actions();
      a.move({ x: r.x, y: r.y, origin: Origin.VIEWPORT }).press(Button.LEFT);
      for (let i = 1; i <= 4; i++) a.move({ x: Math.min(r.right, Math.max(0, r.x + Math.round((dx * i) / 4))), y: r.y, origin: Origin.VIEWPORT, duration: 30 });
      await a.release(Button.LEFT).perform();
      await s.driver.actions().clear();
      await s.waitFor((w) => Math.abs(document.getElementById("paneTask").getBoundingClientRect().width - w) < 1, { what: `the left pane at ${want} px` }, want);
    }
    assert.equal(Math.round(await paneWidth()), 900);

    // "Today" scrolls so that today stands at 35 % of the chart's width.
    await s.execute(() => (document.getElementById("paneGantt").scrollLeft = 0));
    await (await s.find("#btnToday")).click();
    await s.waitFor(() => {
      const pane = document.getElementById("paneGantt");
      const x = Number(document.querySelector(".plan-today-line").getAttribute("x1"));
      return Math.abs(pane.scrollLeft - Math.min(pane.scrollWidth - pane.clientWidth, Math.max(0, x - 0.35 * pane.clientWidth))) <= 1;
    }, { what: "the chart scrolled to today" });

    // By month nothing is shaded and only months are named.
    await (await s.find('[data-zoom="month"]')).click();
    await s.waitFor(() => document.querySelector('[data-zoom="month"]').classList.contains("active") && !document.querySelector(".plan-weekend, .plan-holiday, .plan-axis-tick"), { what: "the month view" });
    saveArtifact("plan-export-page-month.png", await s.screenshot());

    await s.driver.get(`${base}/plan-resources.html`);
    await s.waitFor(() => document.querySelectorAll(".plan-rsrc-row.group").length === 3, { what: "the resource page's groups" });
    assert.equal(await s.execute(() => document.querySelector(".plan-rsrc-gstat").textContent.endsWith(" · ⚠")), true);
    assert.ok((await s.execute(() => document.querySelectorAll(".plan-conflict-rect").length)) >= 2);
    await s.waitFor(() => {
      const pane = document.getElementById("paneGantt");
      pane.scrollLeft = 0;
      return pane.scrollLeft === 0;
    }, { what: "the chart at its start" });
    saveArtifact("plan-export-page-resources.png", await s.screenshot());
    assert.deepEqual(asked, ["/plan.html", "/plan-resources.html"], "only the pages themselves were asked for");
  } finally {
    server.close();
  }
}
