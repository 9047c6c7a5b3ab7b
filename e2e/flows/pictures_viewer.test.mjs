// The media viewer in the real window: a double click on a picture opens it
// fitted; +, −, 0, F, the arrows and Escape behave; Copy image leaves a PNG
// that another program reads back. Keys go through xdotool.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { flowsWithFolder, handOver, saveArtifact, startHelper } from "../lib/app.mjs";
import { until } from "../lib/until.mjs";
import { keys, pictureCentre } from "../lib/desktop.mjs";
import { png } from "../lib/png.mjs";

const { flow, current } = flowsWithFolder("pictures-viewer");
// The running flow's session.
let s;

const shot = async (name) => saveArtifact(name, await s.screenshot());
const viewer = () =>
  s.execute(() => {
    const v = document.querySelector(".diagram-viewer");
    return v
      ? {
          title: v.querySelector(".dv-title").textContent,
          count: v.querySelector(".dv-count").textContent,
          pct: v.querySelector(".dv-pct").textContent,
          fitted: v.dataset.fitted,
        }
      : null;
  });
const waitViewer = (what, test) => until(async () => test(await viewer()), what);

flow("double click opens the viewer fitted; keys zoom, step and close; Copy image leaves a PNG", async () => {
  const folder = current.folder;
  mkdirSync(join(folder, "assets"));
  writeFileSync(join(folder, "assets", "big.png"), png(3000, 2000, { rgb: [200, 60, 30] }));
  writeFileSync(join(folder, "assets", "small.png"), png(120, 80, { rgb: [30, 160, 60] }));
  const note = join(folder, "note.md");
  const text = "# Pictures\n\n![Big one](assets/big.png)\n\n![](assets/small.png)\n\nEnd\n";
  writeFileSync(note, text);
  s = await current.program.start();
  await handOver(current.program.home, note);
  await s.waitFor(() => document.title.startsWith("note.md"), { what: "the note open" });
  await s.execute(() => window.__velmorEditor().focusLine(1e9));
  const at = await pictureCentre(s);
  await s.driver.actions().move({ x: Math.round(at.x), y: Math.round(at.y) }).doubleClick().perform();
  const opened = await waitViewer("the viewer fitted", (v) => v?.fitted === "true" && v.pct !== "100%" && v);
  assert.equal(opened.title, "Big one");
  assert.equal(opened.count, "1 / 2");
  const fitPct = opened.pct;
  await shot("pictures-viewer-fitted.png");

  await keys("plus");
  await waitViewer("zoomed in", (v) => v.pct === `${Math.round(parseInt(fitPct, 10) * 1.25)}%` || (v.fitted === "false" && v.pct !== fitPct));
  await keys("minus");
  await waitViewer("back to the fitted scale", (v) => v.pct === fitPct);
  await keys("0");
  await waitViewer("actual size", (v) => v.pct === "100%");
  await keys("f");
  await waitViewer("fitted again", (v) => v.pct === fitPct && v.fitted === "true");
  await keys("Right");
  await waitViewer("the second picture", (v) => v.count === "2 / 2" && v.title === "small.png" && v.pct === "100%");
  await keys("Left");
  await waitViewer("the first picture again", (v) => v.count === "1 / 2" && v.pct === fitPct);

  await s.execute(() => Array.from(document.querySelectorAll(".dv-btn")).find((b) => b.textContent === "Copy image").click());
  await s.waitFor(() => document.querySelector(".dv-toast")?.textContent === "Copied as image", { what: "the copy reported", ms: 30000 });
  const reader = startHelper("clipboard_read_picture.py");
  const got = await reader.said("picture");
  await reader.stop().catch(() => undefined);
  assert.equal(got, "picture 3000 2000");
  await shot("pictures-viewer-copied.png");

  await keys("Escape");
  await waitViewer("the viewer closed", (v) => v === null);

  // A diagram: Zoom from its tools, then Copy image draws it as PNG (with
  // plain SVG labels, so the canvas stays readable) for another program.
  await s.execute(() => {
    const view = document.querySelector("[data-tab-pane]:not([hidden]) .cm-content").cmTile.root.view;
    view.dispatch({ changes: { from: view.state.doc.length, insert: "\n## Flow of data\n\n```mermaid\ngraph TD\n  A[Start] --> B[End]\n```\n\nafter\n" } });
    view.dispatch({ selection: { anchor: view.state.doc.length } });
  });
  const zoom = await s.waitFor(
    () => {
      const b = Array.from(document.querySelectorAll(".cm-md-mermaid-tool")).find((x) => x.textContent === "⤢ Zoom");
      if (!b || !document.querySelector(".cm-md-mermaid-box svg")) return null;
      b.scrollIntoView({ block: "center" });
      const r = b.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    },
    { what: "the diagram drawn with its tools", ms: 60000 },
  );
  await s.clickAt(zoom.x, zoom.y);
  await waitViewer("the diagram in the viewer", (v) => v?.title === "Flow of data" && v.fitted === "true");
  await shot("pictures-viewer-diagram.png");
  await s.execute(() => Array.from(document.querySelectorAll(".dv-btn")).find((b) => b.textContent === "Copy image").click());
  await s.waitFor(() => document.querySelector(".dv-toast")?.textContent === "Copied as image", { what: "the diagram copied", ms: 60000 });
  const diagramReader = startHelper("clipboard_read_picture.py");
  const diagram = await diagramReader.said("picture");
  await diagramReader.stop().catch(() => undefined);
  const [, w, h] = diagram.split(" ").map(Number);
  assert.ok(w > 50 && h > 50, diagram);
  await keys("Escape");
});

flow("with the only picture of a saved note open, keys it has no use for leave the focus and the note alone", async () => {
  const folder = current.folder;
  mkdirSync(join(folder, "assets"), { recursive: true });
  writeFileSync(join(folder, "assets", "big.png"), png(3000, 2000, { rgb: [200, 60, 30] }));
  const note = join(folder, "single.md");
  writeFileSync(note, "![Big](assets/big.png)\n");
  s = await current.program.start();
  await handOver(current.program.home, note);
  await s.waitFor(() => document.title === "single.md - Velmor", { what: "the note open and saved" });
  await s.execute(() => window.__velmorEditor().focusLine(1e9));
  const at = await pictureCentre(s);
  await s.driver.actions().move({ x: Math.round(at.x), y: Math.round(at.y) }).doubleClick().perform();
  const opened = await waitViewer("the viewer fitted", (v) => v?.fitted === "true" && v.pct !== "100%" && v);
  const focusInViewer = () => s.execute(() => !!document.querySelector(".diagram-viewer")?.contains(document.activeElement));
  assert.equal(await focusInViewer(), true);

  await keys("Right");
  await keys("Left");
  await keys("0");
  await waitViewer("actual size", (v) => v.pct === "100%");
  assert.equal(await focusInViewer(), true, "the focus stays in the viewer");
  assert.equal(await s.execute(() => document.title), "single.md - Velmor", "nothing typed into the note");
  await keys("plus");
  await waitViewer("zoomed in from actual size", (v) => v.pct === "125%");
  // The picture is taken once the zoom has been drawn, two frames on.
  await s.execute(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await shot("pictures-viewer-single-keys.png");
  await keys("Escape");
  await waitViewer("the viewer closed", (v) => v === null);
  assert.equal(await s.execute(() => document.title), "single.md - Velmor");
  assert.equal(opened.title, "Big");
});
