// Diagrams in the real window with the real draw.io archive, tried as a new
// user would: a new diagram from the tab strip, drawn on and saved; a
// diagram changed or deleted by another program while it is being edited;
// a two-page diagram in the viewer and full screen; a diagram whose labels
// try to run code.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { inflateRawSync } from "node:zlib";
import { handOver, makeHome, rootReady, saveArtifact, withApp } from "../lib/app.mjs";
import { chooseInDialog, keys } from "../lib/desktop.mjs";
import { test } from "../lib/order.mjs";
import { until } from "../lib/until.mjs";

const FIXTURES = join(import.meta.dirname, "..", "fixtures", "diagrams");
// draw.io may take a while to start on a busy machine; the program reports
// a start that takes longer than 25 s itself.
const EDITOR_START_MS = 30000;

function clickButton(s, text, within = "") {
  return s.waitFor(
    (t, w) => {
      const b = [...document.querySelectorAll(`${w} button`)].find((x) => x.textContent.trim() === t && !x.disabled);
      if (!b) return false;
      b.click();
      return true;
    },
    { what: `the button ${text}` },
    text,
    within,
  );
}

function editorStarted(s) {
  return s.waitFor(() => !!document.querySelector(".diagram-editor-frame") && !document.querySelector(".diagram-editor-cover"), {
    what: "the editor's start",
    ms: EDITOR_START_MS,
  });
}

/** Starts the program on a copy of the two-page fixture and opens it in the editor. */
async function editFixture(home, app, name) {
  const file = join(home.root, name);
  copyFileSync(join(FIXTURES, "two-pages.drawio"), file);
  await rootReady(app.session);
  await handOver(home, file);
  await clickButton(app.session, "Edit", ".diagram-mode");
  await editorStarted(app.session);
  return file;
}

/** Waits for the editor's "init", then clicks the first shape of draw.io's General palette. */
async function addShape(s) {
  await editorStarted(s);
  await s.switchToFrame(await s.find(".diagram-editor-frame"));
  try {
    await s.waitFor(() => !!document.querySelector(".geSidebar a.geItem"), { what: "draw.io's shapes" });
    await s.click(await s.find(".geSidebar a.geItem"));
  } finally {
    await s.switchToParentFrame();
  }
}

/** The cells of every page of a draw.io file, whose pages draw.io may store compressed. */
function cellsOf(xml) {
  const pages = [...xml.matchAll(/<diagram[^>]*>([\s\S]*?)<\/diagram>/g)].map((m) => m[1].trim());
  return pages
    .map((page) => (page.startsWith("<") ? page : decodeURIComponent(inflateRawSync(Buffer.from(page, "base64")).toString("latin1"))))
    .join("\n");
}

/** The draw.io XML a ".drawio.svg" file carries. */
function svgContent(text) {
  const match = text.match(/<svg[^>]*\scontent="([^"]*)"/);
  assert.ok(match, "the picture carries its diagram");
  return match[1].replace(/&#10;/g, "\n").replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').replace(/&amp;/g, "&");
}

test("a new diagram from the New menu opens in the editor, takes a shape, and Ctrl+S writes a picture a note shows", async () => {
  const home = makeHome();
  const file = join(home.root, "flow.drawio.svg");
  await withApp({ home }, async (app) => {
    const s = app.session;
    await rootReady(s);
    await s.click(await s.find('[aria-label="New file"]'));
    await clickButton(s, "Diagram (.drawio.svg)");
    // The typed name follows the naming rule: ".drawio.svg" is added.
    await chooseInDialog("^New diagram$", join(home.root, "flow"), "diagram-new-stuck.png");
    await until(() => existsSync(file), "the blank diagram file");
    await addShape(s);
    await s.waitFor(() => document.querySelector(".diagram-status")?.textContent === "Unsaved changes", "the unsaved drawing");
    await keys("ctrl+s");
    await s.waitFor(() => document.querySelector(".diagram-status")?.textContent === "Saved", "the save");
    saveArtifact("diagram-new-saved.png", await s.screenshot());
    const xml = svgContent(readFileSync(file, "utf8"));
    assert.match(cellsOf(xml), /<mxCell [^>]*vertex="1"/, "the shape is in the file");

    writeFileSync(join(home.root, "note.md"), "# Plan\n\n![flow](flow.drawio.svg)\n");
    await handOver(home, join(home.root, "note.md"));
    await s.waitFor(() => {
      const img = document.querySelector("[data-tab-pane]:not([hidden]) .cm-md-image img");
      return !!img && img.complete && img.naturalWidth > 0;
    }, "the diagram shown in the note");
    saveArtifact("diagram-in-note.png", await s.screenshot());

    // Its picture bar opens the diagram straight into the editor.
    await s.execute(() =>
      document.querySelector("[data-tab-pane]:not([hidden]) .cm-md-image").dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, detail: 1 })),
    );
    // The bar's links act on a press, as the editor's own controls do.
    await s.waitFor(() => {
      const b = [...document.querySelectorAll(".cm-md-image-bar button")].find((x) => x.textContent === "Edit diagram");
      b?.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }));
      return !!b;
    }, "the picture bar's Edit diagram");
    await s.waitFor(() => document.querySelector("[data-tab-pane]:not([hidden]) .diagram-editor-frame") !== null, "the diagram's tab in the editor");
  });
});

test("an outside change while unsaved brings the modified bar, Keep mine then Save overwrites, and a deletion brings the deleted bar", async () => {
  const home = makeHome();
  await withApp({ home }, async (app) => {
    const s = app.session;
    const file = await editFixture(home, app, "plan.drawio");
    await addShape(s);
    await s.waitFor(() => document.querySelector(".diagram-status")?.textContent === "Unsaved changes", "the unsaved drawing");

    const theirs = readFileSync(file, "utf8").replace("Start here", "Changed elsewhere");
    writeFileSync(file, theirs);
    await keys("ctrl+s");
    await s.waitFor(() => document.querySelector(".diagram-bar")?.textContent.includes("was changed outside Velmor while you had unsaved changes."), "the modified bar");
    saveArtifact("diagram-modified-bar.png", await s.screenshot());
    assert.equal(readFileSync(file, "utf8"), theirs, "nothing is written over their change");

    await clickButton(s, "Keep mine", ".diagram-bar");
    await keys("ctrl+s");
    await s.waitFor(() => document.querySelector(".diagram-status")?.textContent === "Saved", "the save over their change");
    const mine = cellsOf(readFileSync(file, "utf8"));
    assert.match(mine, /Start here/);
    assert.doesNotMatch(mine, /Changed elsewhere/);

    rmSync(file);
    await s.waitFor(() => document.querySelector(".diagram-bar")?.textContent.includes("was deleted or moved outside Velmor. Your diagram is still here."), {
      what: "the deleted bar",
      ms: 20000,
    });
    saveArtifact("diagram-deleted-bar.png", await s.screenshot());
  });
});

test("a two-page diagram shows each page as a picture, and full screen; labels that try to run code run nothing", async () => {
  const home = makeHome();
  const file = join(home.root, "two-pages.drawio");
  const hostile = join(home.root, "hostile.drawio");
  copyFileSync(join(FIXTURES, "two-pages.drawio"), file);
  copyFileSync(join(FIXTURES, "hostile-labels.drawio"), hostile);
  await withApp({ home }, async (app) => {
    const s = app.session;
    await rootReady(s);
    await s.execute(() => {
      window.__probes = [];
      window.addEventListener("message", (e) => {
        if (e.data && typeof e.data === "object" && "hostile" in e.data) window.__probes.push(e.data.hostile);
      });
    });
    await handOver(home, file);
    const drawn = (alt) =>
      s.waitFor(
        (a) => {
          const img = document.querySelector("[data-tab-pane]:not([hidden]) .diagram-picture img");
          return !!img && img.complete && img.naturalWidth > 0 && (a === null || img.alt === a);
        },
        `the page ${alt}`,
        alt,
      );
    await drawn("Overview");
    assert.equal(await s.execute(() => document.querySelector(".diagram-stage svg")), null, "never inline SVG");
    await s.execute(() => {
      const select = document.querySelector(".diagram-page select");
      select.value = "1";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await drawn("Details");
    saveArtifact("diagram-second-page.png", await s.screenshot());
    await clickButton(s, "Full screen");
    await s.waitFor(() => {
      const img = document.querySelector(".diagram-viewer img");
      return !!img && img.complete && img.naturalWidth > 0;
    }, "the page full screen");
    saveArtifact("diagram-full-screen.png", await s.screenshot());
    await keys("Escape");

    await handOver(home, hostile);
    await drawn("Hostile");
    saveArtifact("diagram-hostile.png", await s.screenshot());
    const after = await s.execute(() => ({ hit: window.__hostileRan ?? null, probes: window.__probes }));
    assert.equal(after.hit, null, "nothing ran in the page");
    // Whatever ran in the renderer's sandbox reached nothing of the program.
    for (const probe of after.probes) assert.deepEqual(probe, { parent: "denied", ipc: "blocked" });
  });
});

test("a drawing shown after a smaller one keeps its full size, stencil shapes and the labels below them included", async () => {
  const home = makeHome();
  const cells = `<mxCell id="2" value="Plain" style="rounded=1;whiteSpace=wrap;html=1;" vertex="1" parent="1"><mxGeometry x="20" y="20" width="120" height="60" as="geometry"/></mxCell>
<mxCell id="3" value="Router" style="shape=mxgraph.cisco.routers.router;html=1;fillColor=#036897;strokeColor=#ffffff;verticalLabelPosition=bottom;verticalAlign=top;align=center;" vertex="1" parent="1"><mxGeometry x="340" y="20" width="78" height="53" as="geometry"/></mxCell>`;
  const drawing = (name, body) => `<mxfile><diagram id="a" name="${name}"><mxGraphModel><root><mxCell id="0"/><mxCell id="1" parent="0"/>${body}</root></mxGraphModel></diagram></mxfile>\n`;
  const small = `<mxCell id="2" value="Box" style="rounded=1;html=1;" vertex="1" parent="1"><mxGeometry x="0" y="0" width="40" height="20" as="geometry"/></mxCell>`;
  writeFileSync(join(home.root, "wide.drawio"), drawing("Wide", cells));
  writeFileSync(join(home.root, "small.drawio"), drawing("Small", small));
  writeFileSync(join(home.root, "wide-again.drawio"), drawing("Wide again", cells));
  await withApp({ home }, async (app) => {
    const s = app.session;
    await rootReady(s);
    // The picture as drawn: the same drawing gives the same picture whatever came before it.
    const pictureOf = (file, alt) =>
      handOver(home, join(home.root, file)).then(() =>
        s.waitFor(
          (a) => {
            const img = document.querySelector("[data-tab-pane]:not([hidden]) .diagram-picture img");
            return img && img.complete && img.naturalWidth > 0 && img.alt === a ? img.src : null;
          },
          `the page ${alt}`,
          alt,
        ),
      );
    const first = await pictureOf("wide.drawio", "Wide");
    await pictureOf("small.drawio", "Small");
    const again = await pictureOf("wide-again.drawio", "Wide again");
    saveArtifact("diagram-after-smaller.png", await s.screenshot());
    assert.ok(decodeURIComponent(first).includes("Router"), "the label below the stencil shape is drawn");
    assert.equal(again, first, "not cut to the smaller drawing's size");
  });
});

test("inside the editor's sandbox: a 100,000-byte download round-trips, only web links leave, print posts once as a PDF, and the program's schemes stay shut", async () => {
  const home = makeHome();
  const download = join(home.root, "big.bin");
  const pdf = join(home.root, "printed.pdf");
  await withApp({ home }, async (app) => {
    const s = app.session;
    await editFixture(home, app, "plan.drawio");
    // Every message the editor's frame sends the page, in order.
    await s.execute(() => {
      window.__fromEditor = [];
      const frame = document.querySelector(".diagram-editor-frame");
      window.addEventListener("message", (e) => {
        if (e.source === frame.contentWindow && typeof e.data === "string") window.__fromEditor.push(JSON.parse(e.data));
      });
    });
    const bytes = Array.from({ length: 100000 }, (_, i) => (i * 7919 + (i >> 8)) & 255);
    const inFrame = async (fn, ...args) => {
      await s.switchToFrame(await s.find(".diagram-editor-frame"));
      try {
        return await s.executeAsync(fn, ...args);
      } finally {
        await s.switchToParentFrame();
      }
    };
    const sentinel = async (what) => {
      await inFrame((w) => parent.postMessage(JSON.stringify({ event: "velmor-trouble", what: w }), "*"), what);
      await s.waitFor((w) => window.__fromEditor.some((m) => m.what === w), `the frame's marker ${what}`, what);
    };

    const reach = await inFrame(async () => {
      const out = {};
      try {
        out.parent = typeof parent.__VELMOR_IPC__;
      } catch {
        out.parent = "denied";
      }
      const tryFetch = (url, init) => fetch(url, init).then((r) => `answered ${r.status}`, () => "blocked");
      out.ipc = await tryFetch("velmor-ipc://localhost/read_text_file", { method: "POST", body: "{}" });
      out.file = await tryFetch("velmor-asset://localhost/%2Fetc%2Fhostname");
      out.app = await tryFetch("velmor-app://localhost/index.html");
      return out;
    });
    assert.deepEqual(reach.value, { parent: "denied", ipc: "blocked", file: "blocked", app: "blocked" });

    // The editor's files are public and answered by address: a POST gets what a GET gets.
    const methods = await inFrame(async () => {
      const read = (method) => fetch("velmor-diagram://localhost/index.html?embed=1", { method }).then(async (r) => `${r.status} ${await r.text()}`);
      const [get, post] = [await read("GET"), await read("POST")];
      return { same: get === post, ok: get.startsWith("200 ") && get.includes("velmor-bridge.js") };
    });
    assert.deepEqual(methods.value, { same: true, ok: true });
    // The page's own commands run only from a POST; the preflight answers, nothing else calls.
    const calls = await s.executeAsync(async () => {
      const out = {};
      for (const method of ["POST", "GET", "PUT", "DELETE", "OPTIONS"]) {
        const r = await fetch("velmor-ipc://localhost/app_platform", method === "GET" || method === "OPTIONS" ? { method } : { method, body: "{}" });
        out[method] = `${r.status} ${(await r.text()).slice(0, 40)}`;
      }
      return out;
    });
    assert.deepEqual(calls.value, {
      POST: '200 "desktop"',
      GET: "400 Not a command call",
      PUT: "400 Not a command call",
      DELETE: "400 Not a command call",
      OPTIONS: "204 ",
    });

    await inFrame(() => {
      window.open("javascript:parent.__ran = 1");
      window.open("mailto:someone@example.test");
      return [window.open("javascript:1"), window.open("mailto:x@y")].every((w) => w === null);
    });
    await sentinel("after-links");
    assert.deepEqual(
      // draw.io's answer to the page's own "load" can come after the cover is gone, on a busy machine.
      await s.execute(() => window.__fromEditor.filter((m) => m.event !== "velmor-trouble" && m.event !== "load")),
      [],
      "javascript: and mailto: addresses post nothing",
    );

    await inFrame((data) => {
      const a = document.createElement("a");
      a.download = "big.bin";
      a.href = URL.createObjectURL(new Blob([new Uint8Array(data)], { type: "application/octet-stream" }));
      document.body.append(a);
      a.click();
    }, bytes);
    await chooseInDialog("^Save$", download, "diagram-download-stuck.png");
    await until(() => existsSync(download) && readFileSync(download).length === 100000, "the downloaded file");
    assert.deepEqual([...readFileSync(download)], bytes);
    assert.equal((await s.execute(() => window.__fromEditor.filter((m) => m.event === "velmor-download"))).length, 1);

    await inFrame(() => {
      const w = window.open();
      w.document.open();
      w.document.write("<!DOCTYPE html><html><body><h1>Printed from the diagram</h1></body></html>");
      w.document.close();
      w.print();
      w.print();
    });
    await chooseInDialog("^Save$", pdf, "diagram-pdf-stuck.png");
    await sentinel("after-print");
    assert.equal((await s.execute(() => window.__fromEditor.filter((m) => m.event === "velmor-print"))).length, 1, "print twice posts once");
    await until(() => existsSync(pdf) && readFileSync(pdf).subarray(0, 5).toString() === "%PDF-", { what: "the PDF", ms: 60000 });
    assert.match(execFileSync("pdftotext", [pdf, "-"], { encoding: "utf8" }), /Printed from the diagram/);
    assert.equal(await s.execute(() => window.__ran ?? null), null);
  });
});

test("draw.io's own PNG export arrives as a valid picture and its Print as a PDF with the diagram's text, each where the user picks", async () => {
  const home = makeHome();
  const png = join(home.root, "picked.png");
  const pdf = join(home.root, "picked.pdf");
  await withApp({ home }, async (app) => {
    const s = app.session;
    await editFixture(home, app, "plan.drawio");
    const inEditor = async (fn) => {
      await s.switchToFrame(await s.find(".diagram-editor-frame"));
      try {
        return await fn();
      } finally {
        await s.switchToParentFrame();
      }
    };
    const clickText = async (css, text) => {
      const el = await s.waitFor((c, t) => [...document.querySelectorAll(c)].find((e) => e.textContent.trim() === t) ?? null, `draw.io's ${text}`, css, text);
      await s.click(el);
    };
    const exportAs = (item) =>
      inEditor(async () => {
        await clickText(".geMenubar a", "File");
        await clickText(".mxPopupMenu td", "Export as");
        await clickText(".mxPopupMenu td", item);
        await clickText(".geDialog button", "Export");
      });

    await exportAs("PNG...");
    // draw.io asks for a name and offers a download; the download comes to the program.
    await inEditor(() => clickText(".geDialog button", "Download"));
    await chooseInDialog("^Save$", png, "diagram-png-stuck.png");
    await until(() => existsSync(png) && readFileSync(png).length > 100, "the PNG");
    const bytes = readFileSync(png);
    assert.equal(bytes.subarray(0, 8).toString("hex"), "89504e470d0a1a0a", "a PNG signature");
    assert.match(execFileSync("identify", ["-format", "%m %w %h", png], { encoding: "utf8" }), /^PNG \d+ \d+$/);

    // This draw.io release makes its PDF export on its own server, which the
    // editor's policy keeps out; its Print makes the page the program turns into a PDF.
    await inEditor(async () => {
      await clickText(".geMenubar a", "File");
      await clickText(".mxPopupMenu td", "Print...");
      await clickText(".geDialog button", "Print");
    });
    await chooseInDialog("^Save$", pdf, "diagram-pdf-print-stuck.png");
    await until(() => existsSync(pdf) && readFileSync(pdf).subarray(0, 5).toString() === "%PDF-", { what: "the PDF", ms: 60000 });
    assert.match(execFileSync("pdftotext", [pdf, "-"], { encoding: "utf8" }), /Start here/);
    saveArtifact("diagram-exported.png", await s.screenshot());
  });
});
