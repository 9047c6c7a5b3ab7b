// An HTML file in the real window: the split view follows typing, and a
// Ctrl+wheel inside the sandboxed frame zooms the preview.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { handOver, makeHome, rootReady, saveArtifact, withApp } from "../lib/app.mjs";
import { keys, mainWindow, xdotool } from "../lib/desktop.mjs";
import { test } from "../lib/order.mjs";
import { until } from "../lib/until.mjs";

async function openedInSplit(s) {
  await rootReady(s);
  await s.waitFor(() => !!window.__velmorHtmlView && !!document.querySelector("[data-html-view]"), { what: "the HTML file's pane" });
  await s.execute(() => window.__velmorHtmlView("split"));
  await s.waitFor(() => document.querySelector("[data-html-view=split]") && document.querySelector("iframe.html-preview-frame")?.getAttribute("src"), {
    what: "the split view with its frame",
  });
}

// The fixture's own script tells the page what its document shows, each time
// the frame loads; the page keeps what it hears.
const PROBE = `<script>addEventListener("load", () => parent.postMessage({ probe: document.body.innerText }, "*"));</script>\n`;

function listenToProbes(s) {
  return s.execute(() => {
    window.__probes = [];
    window.addEventListener("message", (e) => {
      if (e.data && typeof e.data.probe === "string") window.__probes.push(e.data.probe);
    });
  });
}

const lastProbe = (s) => s.execute(() => window.__probes.at(-1) ?? null);

/**
 * Runs `fn` inside the preview's frame, found again at each call: a found
 * element goes stale when the frame loads a newer text, and the window holds
 * other frames (the diagram viewer's, started in idle time). After the frame
 * has loaded a newer text the driver answers scripts run there, while
 * scripts in the page may wait on it.
 */
async function inFrame(s, fn) {
  await s.driver.switchTo().defaultContent();
  await s.switchToFrame(await s.find("iframe.html-preview-frame"));
  try {
    return await s.execute(fn);
  } finally {
    await s.driver.switchTo().defaultContent();
  }
}

const zoomLabel = (s) => s.execute(() => document.querySelector("[aria-label^='Zoom '][aria-label$='Click to reset']")?.textContent ?? null);

test("the split view follows typing, and Ctrl+wheel in the frame zooms it", async () => {
  const home = makeHome();
  const file = join(home.root, "page.html");
  writeFileSync(file, PROBE + "<h1 id='t'>First</h1>\n");
  try {
    await withApp({ home }, async (app) => {
      await listenToProbes(app.session);
      await handOver(home, file);
      await splitAndZoom(app.session);
    });
  } finally {
    await home.remove();
  }
});

async function splitAndZoom(s) {
    await openedInSplit(s);

    await until(async () => (await lastProbe(s)) === "First", "the first text in the frame");
    const frameSrc = await s.execute(() => document.querySelector("iframe.html-preview-frame").getAttribute("src"));
    assert.match(frameSrc, /^velmor-preview:\/\/localhost\/[0-9a-f]{32}$/);

    await s.waitFor(() => {
      const pane = document.querySelector("[data-tab-pane]:not([hidden]) .cm-content");
      pane?.focus();
      return !!pane && document.activeElement === pane;
    }, { what: "the HTML file's editor" });
    await keys("ctrl+End");
    await s.type(await s.find("[data-tab-pane]:not([hidden]) .cm-content"), "<p id='n'>Typed</p>");
    await until(async () => (await inFrame(s, () => document.getElementById("n")?.textContent)) === "Typed", "the typed paragraph in the frame");
    const newSrc = await s.execute(() => document.querySelector("iframe.html-preview-frame").getAttribute("src"));
    assert.notEqual(newSrc, frameSrc, "a newer text comes under a fresh address");
    saveArtifact("html-preview-split.png", await s.screenshot());

    // Ctrl+wheel up over the frame: one step in, through the frame's own script.
    assert.equal(await zoomLabel(s), "100%");
    const rect = await s.execute(() => {
      const r = document.querySelector("iframe.html-preview-frame").getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), dpr: window.devicePixelRatio };
    });
    const win = await mainWindow();
    xdotool("windowactivate", "--sync", win);
    xdotool("mousemove", "--window", win, rect.x * rect.dpr, rect.y * rect.dpr);
    xdotool("keydown", "ctrl");
    try {
      xdotool("click", "4");
    } finally {
      xdotool("keyup", "ctrl");
    }
    await until(async () => (await zoomLabel(s)) === "110%", "the zoom to read 110%");
    await until(async () => (await inFrame(s, () => document.documentElement.style.zoom)) === "1.1", "the frame's document zoomed");
    // Ctrl+0 inside the frame resets.
    await s.clickAt(rect.x, rect.y);
    await keys("ctrl+0");
    await until(async () => (await zoomLabel(s)) === "100%", "the zoom back at 100%");
    // The page's own script cannot zoom: neither messages it posts nor wheel
    // and key events it makes up. The real gesture after them is the only step.
    await inFrame(s, () => {
      for (let i = 0; i < 20; i++) {
        parent.postMessage({ type: "velmor-zoom-gesture", dir: 1 }, "*");
        dispatchEvent(new WheelEvent("wheel", { ctrlKey: true, deltaY: -1, cancelable: true }));
        dispatchEvent(new KeyboardEvent("keydown", { ctrlKey: true, key: "+", cancelable: true }));
      }
    });
    xdotool("windowactivate", "--sync", win);
    xdotool("mousemove", "--window", win, rect.x * rect.dpr, rect.y * rect.dpr);
    xdotool("keydown", "ctrl");
    try {
      xdotool("click", "4");
    } finally {
      xdotool("keyup", "ctrl");
    }
    await until(async () => (await zoomLabel(s)) !== "100%", "the real gesture to zoom");
    assert.equal(await zoomLabel(s), "110%");
    await s.clickAt(rect.x, rect.y);
    await keys("ctrl+0");
    await until(async () => (await zoomLabel(s)) === "100%", "the zoom back at 100%");
    saveArtifact("html-preview-zoomed.png", await s.screenshot());
}

test("in preview view, headings the page's script adds reach the outline feed, empty ones left out", async () => {
  const home = makeHome();
  const file = join(home.root, "late.html");
  writeFileSync(
    file,
    "<h1>Title</h1><h2> </h2><h2>Static</h2>\n" +
      "<script>window.addHeading = () => { const h = document.createElement('h3'); h.textContent = 'Added  later'; document.body.append(h); };</script>\n",
  );
  try {
    await withApp({ home }, async (app) => {
      const s = app.session;
      await handOver(home, file);
      await s.waitFor(() => document.querySelector("[data-html-view=preview] iframe.html-preview-frame")?.getAttribute("src") && !!window.__velmorHtmlOutline, {
        what: "the file in the preview",
      });
      await s.execute(() => window.__velmorHtmlOutline(true));
      const seen = (n) =>
        until(
          () => s.execute((count) => {
            const h = window.__velmorHtmlOutlineSeen?.headings;
            return h && h.length >= count ? h : null;
          }, n),
          { what: `${n} headings in the outline feed`, ms: 20000 },
        );
      assert.deepEqual((await seen(2)).slice(0, 2), [
        { level: 1, text: "Title" },
        { level: 2, text: "Static" },
      ]);
      // The page's own script adds a heading once the outline has read the first ones.
      await inFrame(s, () => window.addHeading());
      assert.deepEqual(await seen(3), [
        { level: 1, text: "Title" },
        { level: 2, text: "Static" },
        { level: 3, text: "Added later" },
      ]);
      assert.equal(await s.execute(() => window.__velmorHtmlOutlineSeen.active), 0, "the first heading is at the top");
      saveArtifact("html-preview-outline.png", await s.screenshot());
    });
  } finally {
    await home.remove();
  }
});

test("the HTML toolbar's outline button lists the rendered page's headings, below the toolbar, and a heading jumps the preview", async () => {
  const home = makeHome();
  const file = join(home.root, "outlined.html");
  writeFileSync(
    file,
    "<h1>Top</h1>\n<div style='height:3000px'></div>\n" +
      "<script>setTimeout(() => { const h = document.createElement('h2'); h.textContent = 'Added by script'; const room = document.createElement('div'); room.style.height = '3000px'; document.body.append(h, room); }, 200);</script>\n",
  );
  try {
    await withApp({ home }, async (app) => {
      const s = app.session;
      await handOver(home, file);
      await s.waitFor(() => document.querySelector("[data-html-view=preview] iframe.html-preview-frame")?.getAttribute("src"), { what: "the file in the preview" });
      const button = await s.waitFor(
        () => {
          const b = document.querySelector(".html-toolbar [aria-label=Outline]");
          if (!b) return null;
          const r = b.getBoundingClientRect();
          return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
        },
        { what: "the outline button in the HTML toolbar" },
      );
      await s.clickAt(button.x, button.y);
      const rows = () => s.execute(() => [...document.querySelectorAll(".outline-panel .outline-text")].map((e) => e.textContent));
      await until(async () => JSON.stringify(await rows()) === JSON.stringify(["Top", "Added by script"]), { what: "both headings in the panel", ms: 20000 });
      // Every toolbar button stays where a click reaches it.
      const covered = await s.execute(() =>
        [...document.querySelectorAll(".html-toolbar button")]
          .filter((b) => {
            const r = b.getBoundingClientRect();
            const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            return !b.contains(hit);
          })
          .map((b) => b.getAttribute("aria-label") ?? b.textContent),
      );
      assert.deepEqual(covered, []);
      saveArtifact("html-preview-outline-panel.png", await s.screenshot());
      // A heading chosen in the panel scrolls the preview to it.
      await s.execute(() => [...document.querySelectorAll(".outline-panel .outline-row")].find((r) => r.textContent.includes("Added by script")).click());
      await until(async () => (await inFrame(s, () => Math.round(document.querySelector("h2").getBoundingClientRect().top))) === 0, { what: "the preview at the added heading" });
    });
  } finally {
    await home.remove();
  }
});
