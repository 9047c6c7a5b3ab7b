// Pictures in notes in the real window: a picture another program copied,
// pasted into a saved note and into an unsaved one that is saved next; a
// piece of a web page whose pictures come from a local server (one used
// twice, one too large, one that never ends); a picture too large for an
// HTML file; and Insert image → Browse… for a picture outside the note's
// folder. Keys go through xdotool, so the window system delivers them.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import http from "node:http";
import { basename, join } from "node:path";
import { flowsWithFolder, handOver, saveArtifact, withClipboard } from "../lib/app.mjs";
import { until } from "../lib/until.mjs";
import { chooseInDialog, keys } from "../lib/desktop.mjs";
import { png } from "../lib/png.mjs";

const { flow, current } = flowsWithFolder("pictures");
// The running flow's session.
let s;

const waitStatus = (text) =>
  s.waitFor((t) => document.querySelector("[data-testid=status]")?.textContent === t, { what: `the status "${text}"`, ms: 60000 }, text);
const docText = () =>
  s.execute(() => document.querySelector("[data-tab-pane]:not([hidden]) .cm-content")?.cmTile?.root?.view?.state.doc.toString() ?? null);
const waitText = (what, test) => until(async () => test(await docText()), what);
const shot = async (name) => saveArtifact(name, await s.screenshot());

async function start() {
  s = await current.program.start();
}

/** Opens `path` as the desktop hands a file over: a second launch passes it on. */
async function openFile(path, text) {
  writeFileSync(path, text);
  await handOver(current.program.home, path);
  // Its own tab first: an empty file's text is also the first untitled note's.
  await s.waitFor(
    (name) => document.querySelector("[role=tab][aria-selected=true] .tab-name")?.textContent === name && !!window.__velmorEditor?.(),
    { what: `the tab of ${basename(path)} with its editor` },
    basename(path),
  );
  await waitText("the file in the editor", (t) => t === text);
  await s.execute(() => window.__velmorEditor().focusLine(1e9));
}


flow("a picture copied by another program, pasted into a saved note", async () => {
  await start();
  const note = join(current.folder, "note.md");
  await openFile(note, "# Pasted\n\n");
  await withClipboard(["picture"], async () => {
    await keys("ctrl+v");
    await waitStatus("Pasted image into ./assets");
  });
  await waitText("the reference", (t) => t === "# Pasted\n\n![](assets/pasted.png)");
  const saved = readFileSync(join(current.folder, "assets", "pasted.png"));
  assert.deepEqual([...saved.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], "a PNG file");
  const size = await s.waitFor(
    () => {
      const img = document.querySelector(".cm-md-image img");
      return img?.complete && img.naturalWidth ? [img.naturalWidth, img.naturalHeight] : null;
    },
    { what: "the picture shown inline" },
  );
  assert.deepEqual(size, [3, 2]);
  await shot("pictures-pasted-saved-note.png");
});

flow("a picture pasted into an unsaved note moves into assets when it is saved", async () => {
  await start();
  await s.execute(() => document.querySelector('[aria-label="New file"]').click());
  await s.waitFor(() => !!document.querySelector("[data-tab-pane]:not([hidden]) .cm-content"), { what: "the new note" });
  await s.execute(() => window.__velmorEditor().focusLine(1e9));
  await withClipboard(["picture"], async () => {
    await keys("ctrl+v");
    await waitStatus("Image embedded. It moves to ./assets when you save");
  });
  await waitText("the embedded picture", (t) => /^!\[\]\(data:image\/png;base64,[A-Za-z0-9+/=]+\)$/.test(t));
  const target = join(current.folder, "fresh.md");
  await keys("ctrl+s");
  await chooseInDialog("^Save", target, "pictures-save-dialog-stuck.png");
  await waitStatus("Saved fresh.md, 1 picture(s) moved to ./assets");
  await waitText("the rewritten reference", (t) => t === "![](assets/image.png)");
  assert.equal(readFileSync(target, "utf8"), "![](assets/image.png)");
  assert.ok(existsSync(join(current.folder, "assets", "image.png")));
  await s.waitFor(() => document.querySelector(".cm-md-image img")?.naturalWidth === 3, { what: "the saved picture shown" });
  await shot("pictures-unsaved-then-saved.png");
});

flow("web content pasted with pictures from a local server: one saved, two failed", async () => {
  const picture = png(40, 30);
  let dripping = null;
  const server = http.createServer((req, res) => {
    if (req.url === "/p.png") res.writeHead(200, { "content-type": "image/png" }).end(picture);
    else if (req.url === "/big.png") res.writeHead(200, { "content-type": "image/png" }).end(png(8, 8, { size: 30 * 1024 * 1024 }));
    else if (req.url === "/drip.png") {
      // Never ends: a byte now and then until the flow is over.
      res.writeHead(200, { "content-type": "image/png" });
      dripping = setInterval(() => res.write("x"), 500);
      req.on("close", () => clearInterval(dripping));
    } else res.writeHead(404).end();
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const base = `http://127.0.0.1:${server.address().port}`;
  try {
    await start();
    const note = join(current.folder, "web.md");
    await openFile(note, "");
    const clip = join(current.folder, "clip.html");
    writeFileSync(
      clip,
      `<h2>From the web</h2><p>Some <b>text</b>.</p><img src="${base}/p.png" alt="one"><p>again</p><img src="${base}/p.png" alt="two"><img src="${base}/big.png" alt="big"><img src="${base}/drip.png" alt="drip">`,
    );
    await withClipboard(["html", clip], async () => {
      await keys("ctrl+v");
      // The drip fails only after the whole-exchange limit of 30 s.
      await waitStatus("Pasted web content, 1 image(s) saved, 2 failed");
    });
    const text = await docText();
    assert.equal((text.match(/!\[(one|two)\]\(assets\/pasted\.png\)/g) ?? []).length, 2, text);
    assert.ok(text.includes(`![big](${base}/big.png)`) && text.includes(`![drip](${base}/drip.png)`), text);
    assert.ok(existsSync(join(current.folder, "assets", "pasted.png")));
    assert.ok(!existsSync(join(current.folder, "assets", "pasted-1.png")), "one file for the picture used twice");
    await shot("pictures-web-content.png");
  } finally {
    clearInterval(dripping);
    server.closeAllConnections();
    server.close();
  }
});

flow("web content whose pictures have local addresses keeps each as written, fetching nothing", async () => {
  await start();
  const note = join(current.folder, "local.md");
  await openFile(note, "# Local\n\n");
  const marker = join(current.folder, "shots", "marker.png");
  mkdirSync(join(current.folder, "shots"), { recursive: true });
  writeFileSync(marker, png(4, 4));
  const fileUrl = `file://${marker}`;
  const assetUrl = `velmor-asset://localhost/${encodeURIComponent(marker)}`;
  const clip = join(current.folder, "local-clip.html");
  writeFileSync(clip, `<p>x</p><img src="${fileUrl}" alt="marker"><img src="${assetUrl}">`);
  await withClipboard(["html", clip], async () => {
    await keys("ctrl+v");
    await waitStatus("Pasted web content as Markdown");
  });
  await waitText("both pictures as written", (t) => t === `# Local\n\nx\n\n![marker](${fileUrl})![](${assetUrl})`);
  assert.ok(!existsSync(join(current.folder, "assets")), "nothing saved beside the note");
  await shot("pictures-local-addresses.png");
});

flow("a 3 MB picture is refused by an HTML file, naming its 2 MB limit", async () => {
  const server = http.createServer((req, res) => res.writeHead(200, { "content-type": "image/png" }).end(png(8, 8, { size: 3 * 1024 * 1024 })));
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  try {
    await start();
    const page = join(current.folder, "page.html");
    await openFile(page, "<p>page</p>\n");
    // An HTML file opens in its preview: the source takes the paste.
    await s.execute(() => Array.from(document.querySelectorAll("button")).find((b) => b.textContent === "Source").click());
    await s.waitFor(() => !!document.querySelector("[data-tab-pane]:not([hidden]) .cm-editor"), { what: "the HTML source" });
    await s.execute(() => window.__velmorEditor().focusLine(1e9));
    const clip = join(current.folder, "clip.html");
    writeFileSync(clip, `<img src="http://127.0.0.1:${server.address().port}/three.png">`);
    await withClipboard(["html", clip], async () => {
      await keys("ctrl+v");
      await waitStatus("Image too large to embed (> 2 MB). Raise the limit in Settings, Paste");
    });
    assert.equal(await docText(), "<p>page</p>\n");
  } finally {
    server.close();
  }
});

flow("Insert image, Browse… copies a picture from outside into assets", async () => {
  await start();
  const note = join(current.folder, "notes", "n.md");
  const outside = join(current.folder, "outside-pic.png");
  writeFileSync(outside, png(20, 10));
  mkdirSync(join(current.folder, "notes"));
  await openFile(note, "Text\n");
  await s.execute(() => window.__velmorInsertImage());
  await s.waitFor(() => !!document.querySelector(".insert-image-dialog"), { what: "the Insert image dialog" });
  await s.execute(() => Array.from(document.querySelectorAll(".insert-image-dialog button")).find((b) => b.textContent === "Browse…").click());
  await chooseInDialog("^Open", outside, "pictures-open-dialog-stuck.png");
  await s.waitFor(
    () => document.querySelectorAll(".insert-image-dialog input")[1]?.value === "assets/outside-pic.png",
    { what: "the copied picture's source in the dialog" },
  );
  await shot("pictures-insert-image.png");
  await s.execute(() => document.querySelector(".insert-image-dialog button[type=submit]").click());
  await waitStatus("Inserted image");
  await waitText("the inserted picture", (t) => t.includes("![outside-pic](assets/outside-pic.png)"));
  assert.deepEqual(readFileSync(join(current.folder, "notes", "assets", "outside-pic.png")), readFileSync(outside));
});
