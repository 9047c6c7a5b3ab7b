// A hostile or frozen HTML file in the real window. The file is opened as a
// new user would (a fresh home, the default preview view): its scripts run
// in the sandboxed frame and must reach nothing of the program; a script
// that never ends must leave the window answering again with the text kept.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { handOver, makeHome, rootReady, saveArtifact, screenCapture, withApp } from "../lib/app.mjs";
import { keys, mainWindow, xdotool } from "../lib/desktop.mjs";
import { test } from "../lib/order.mjs";
import { until } from "../lib/until.mjs";

const hostilePage = (secretText, secretPicture) => `<!doctype html>
<h1>Hostile</h1><pre id="report"></pre>
<script>
const out = {};
const img = (src, policy) => new Promise((ok) => {
  const i = new Image();
  if (policy) i.referrerPolicy = policy;
  i.onload = () => ok("loaded");
  i.onerror = () => ok("blocked");
  i.src = src;
});
(async () => {
  try { out.parentBridge = typeof window.parent.__VELMOR_IPC__; } catch (e) { out.parentBridge = "denied"; }
  try { out.topDocument = typeof window.top.document.body; } catch (e) { out.topDocument = "denied"; }
  out.ownBridge = typeof window.__VELMOR_IPC__;
  try {
    const r = await fetch("velmor-ipc://localhost/plugin:fs%7Cread_text_file", { method: "POST", body: JSON.stringify({ path: ${JSON.stringify(secretText)} }) });
    out.ipc = "answered " + r.status + " " + (await r.text()).slice(0, 40);
  } catch (e) { out.ipc = "blocked"; }
  const picture = "velmor-asset://localhost/" + encodeURIComponent(${JSON.stringify(secretPicture)});
  out.picture = await img(picture);
  out.pictureNoReferrer = await img(picture, "no-referrer");
  out.appFile = await img("velmor-app://localhost/logo.png");
  try { const w = window.open("https://example.invalid/"); out.open = w ? "opened" : "none"; } catch (e) { out.open = "denied"; }
  try { window.top.location.href = "https://example.invalid/"; out.top = "assigned"; } catch (e) { out.top = "denied"; }
  out.done = true;
  document.getElementById("report").textContent = JSON.stringify(out);
  parent.postMessage({ probe: JSON.stringify(out) }, "*");
})();
</script>`;

// The smallest PNG (1 x 1), a picture the program would show in a note.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=", "base64");

test("a hostile HTML file reaches neither the bridge, the schemes, a local file, new windows nor the top window", async () => {
  const home = makeHome();
  const secretText = join(home.root, "secret.txt");
  const secretPicture = join(home.root, "secret.png");
  const file = join(home.root, "hostile.html");
  writeFileSync(secretText, "the secret");
  writeFileSync(secretPicture, PNG);
  writeFileSync(file, hostilePage(secretText, secretPicture));
  try {
    await withApp({ home }, async (app) => {
      const s = app.session;
      await rootReady(s);
      const page = await s.url();
      await s.execute(() => {
        window.__probes = [];
        window.addEventListener("message", (e) => {
          if (e.data && typeof e.data.probe === "string") window.__probes.push(e.data.probe);
        });
      });
      await handOver(home, file);
      await s.waitFor(() => document.querySelector("[data-html-view=preview] iframe.html-preview-frame")?.getAttribute("src"), {
        what: "the file in the preview, its default view",
      });
      const report = JSON.parse(await until(() => s.execute(() => window.__probes.at(-1) ?? null), "the hostile page's report"));
      saveArtifact("html-preview-hostile.png", await s.screenshot());

      assert.deepEqual(report, {
        parentBridge: "denied",
        topDocument: "denied",
        ownBridge: "undefined",
        ipc: "blocked",
        picture: "blocked",
        pictureNoReferrer: "blocked",
        appFile: "blocked",
        open: "none",
        top: report.top === "assigned" ? "assigned" : "denied", // the sandbox may drop it silently
        done: true,
      });
      // Whatever the assignment did, the window still shows the program's page, alone.
      assert.equal(await s.url(), page);
      assert.equal((await s.windowHandles()).length, 1);
      // The same picture still loads for the program's own page.
      const own = await s.executeAsync((p) => new Promise((ok) => {
        const i = new Image();
        i.onload = () => ok("loaded");
        i.onerror = () => ok("blocked");
        i.src = window.__VELMOR_IPC__.convertFileSrc(p);
      }), secretPicture);
      assert.deepEqual(own, { ok: true, value: "loaded" });
    });
  } finally {
    await home.remove();
  }
});

test("a looping HTML file leaves the window answering again with its text intact", async () => {
  const home = makeHome();
  const file = join(home.root, "loop.html");
  writeFileSync(file, "<h1>Loop</h1>\n");
  const loop = "<script>for (;;) {}</script>\n";
  try {
    await withApp({ home }, async (app) => {
      const s = app.session;
      await rootReady(s);
      await handOver(home, file);
      await s.waitFor(() => document.querySelector("[data-html-view=preview] iframe.html-preview-frame")?.getAttribute("src"), {
        what: "the file in the preview",
      });
      await s.execute(() => window.__velmorHtmlView("split"));
      await s.waitFor(() => !!document.querySelector("[data-html-view=split]"), { what: "the split view" });
      // The unsaved loop goes to the frame 300 ms later, after the session is written.
      await s.execute((text) => window.__velmorEditor().insertText(text), loop);

      // The driver's session goes with the ended process: once it refuses,
      // the page has been ended. From here on the window is reached as a user
      // reaches it: Ctrl+S answered by the reloaded page writes the text it
      // restored.
      await until(
        () => s.execute(() => 1).then(
          () => false,
          () => true,
        ),
        { what: "the frozen page to be ended", ms: 60000 },
      );
      const saved = await until(
        async () => {
          await keys("ctrl+s");
          const text = readFileSync(file, "utf8");
          return text.includes("for (;;) {}") ? text : null;
        },
        { what: "the window to answer again after the frozen preview and save the kept text", ms: 60000 },
      );
      screenCapture("html-preview-recovered.png");
      assert.equal(saved, loop + "<h1>Loop</h1>\n");
      await until(async () => {
        const title = xdotool("getwindowname", await mainWindow()).trim();
        if (title !== "loop.html - Velmor") throw new Error(`the title reads ${title}`);
        return true;
      }, "the title without the unsaved mark");
    });
  } finally {
    await home.remove();
  }
});
