// The window's own chrome as a new user meets it, on this machine's fonts
// (no emoji font, no Thai font): every glyph it draws shows, popovers stay
// inside a narrow window, plan dates fit their columns, and the tree's tool
// buttons carry their names.
import { after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { handOver, saveArtifact, withHome } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { chooseInDialog } from "../lib/desktop.mjs";

// Homes live in a folder of their own whose name no other entry of /tmp
// begins with: the file chooser's completion of a crowded prefix takes the
// keys typed after it.
const homes = mkdtempSync("/tmp/zchrome-");
process.env.TMPDIR = homes;
after(() => rmSync(homes, { recursive: true, force: true }));

/**
 * Whether every element matching `css` puts ink on the screen: an icon by
 * its drawn shapes, text by painting it with the element's own font into a
 * canvas, where a character no installed face has leaves nothing.
 */
const inkOf = (s, css) =>
  s.execute((css) => {
    const inked = (el) => {
      const svg = el.querySelector("svg");
      if (svg) {
        const r = svg.getBoundingClientRect();
        return r.width > 0 && r.height > 0 && !!svg.querySelector("path, line, circle, rect, polyline, polygon");
      }
      const style = getComputedStyle(el);
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 64;
      const g = canvas.getContext("2d");
      g.font = `${style.fontSize} ${style.fontFamily}`;
      g.textBaseline = "top";
      g.fillText(el.textContent.trim(), 4, 4);
      const alpha = g.getImageData(0, 0, 64, 64).data.filter((_, i) => i % 4 === 3);
      return alpha.some((a) => a > 0);
    };
    return [...document.querySelectorAll(css)].map(inked);
  }, css);

/** The window made `width` × `height` (out of its maximized state), once the page has that width. */
async function windowSize(s, width, height) {
  await s.driver.manage().window().setRect({ width, height });
  await s.waitFor((w) => window.innerWidth === w, { what: `a window ${width} pixels wide` }, width);
}

test("with no emoji font installed, the pinned tab and the tree still draw every glyph; the tree's tools have names", () =>
  withHome({ home: { typedPaths: true }, failureShot: "glyphs-failure.png" }, async ({ start, home }) => {
    const vault = join(home.root, "v");
    mkdirSync(join(vault, "folder"), { recursive: true });
    writeFileSync(join(vault, "folder", "inside.md"), "# inside\n");
    writeFileSync(join(vault, "note.md"), "# note\n");
    const s = await start();

    // The tree: a folder and a note, each with its icon; the four tools named.
    await s.execute(() => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Open Folder").click());
    await chooseInDialog("^Choose a folder$", vault, "glyphs-dialog-stuck.png");
    await s.waitFor(() => ["/folder", "/folder/inside.md", "/note.md"].every((p) => !!document.querySelector(`.tree-row[data-path$="${p}"]`)), {
      what: "the folder, its note and the other note in the tree",
    });
    const icons = await inkOf(s, ".tree-row .tree-icon");
    assert.ok(icons.length >= 3 && icons.every(Boolean), `the tree's folder and note icons: ${icons}`);
    const tools = await s.execute(() =>
      [...document.querySelectorAll(".tree-toolbar > button")].map((b) => ({ name: b.getAttribute("aria-label"), tip: b.title, ink: !!b.querySelector("svg path") || b.textContent.trim() !== "" })),
    );
    assert.deepEqual(
      tools.map((t) => t.name),
      ["New file or folder", "Expand all folders", "Expand top level only", "Collapse all folders"],
    );
    assert.ok(tools.every((t) => t.tip === t.name && t.ink), JSON.stringify(tools));
    assert.deepEqual(await inkOf(s, ".tree-toolbar > button"), [true, true, true, true], "the tree's tool icons");

    // A pinned tab: its pin shows.
    await s.execute(() => document.querySelector('.tree-row[data-path$="/note.md"]').click());
    await s.waitFor(() => [...document.querySelectorAll("[role=tab] .tab-name")].some((n) => n.textContent === "note.md"), { what: "the note's tab" });
    await s.driver.actions().contextClick(await s.find("[role=tab][aria-selected=true]")).perform();
    await s.waitFor(() => [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Pin tab"), { what: "the tab's menu" });
    await (await s.execute(() => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Pin tab"))).click();
    await s.waitFor(() => !!document.querySelector("[role=tab] .tab-pin") && ![...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Pin tab"), {
      what: "the pinned tab, its menu closed",
    });
    assert.deepEqual(await inkOf(s, "[role=tab] .tab-pin"), [true], "the pin");
    saveArtifact("glyphs-tree-and-pin.png", await s.screenshot());

  }));

test("with no Thai font installed, a Thai message draws its subject and its frame's text in the program's own Thai face", () =>
  withHome({ failureShot: "thai-failure.png" }, async ({ start, home }) => {
    const mail = join(home.root, "thai.eml");
    writeFileSync(
      mail,
      [
        "From: Anong <anong@example.com>",
        "To: you@example.com",
        "Subject: =?UTF-8?B?4Liq4Lin4Lix4Liq4LiU4Li1?=",
        "MIME-Version: 1.0",
        "Content-Type: text/plain; charset=UTF-8",
        "Content-Transfer-Encoding: 8bit",
        "",
        "สวัสดีครับ ภาษาไทย",
        "",
      ].join("\r\n"),
    );
    const s = await start();
    await handOver(home, mail);
    await s.waitFor(() => document.querySelector("[data-tab-pane]:not([hidden]) [data-testid=email-body]")?.contentDocument?.body?.textContent.includes("สวัสดี"), {
      what: "the Thai body",
    });
    const fonts = await s.executeAsync(async () => {
      const doc = document.querySelector("[data-tab-pane]:not([hidden]) [data-testid=email-body]").contentDocument;
      await doc.fonts.load('14.5px "Velmor Thai"', "สวัสดี");
      await doc.fonts.ready;
      return [...doc.fonts].filter((f) => f.family.replace(/"/g, "") === "Velmor Thai").map((f) => `${f.weight} ${f.status}`);
    });
    saveArtifact("glyphs-thai-message.png", await s.screenshot());
    assert.ok(fonts.ok && fonts.value.includes("400 loaded"), JSON.stringify(fonts));
    // The window's own text around it (the subject, the tab's name) has the same face to fall back on.
    assert.deepEqual(await inkOf(s, "[data-tab-pane]:not([hidden]) [data-testid=email-subject]"), [true], "the Thai subject");
  }));

test("in a window 1100 pixels wide the generator's options stay inside it", () =>
  withHome({ failureShot: "popover-failure.png" }, async ({ start, home }) => {
    const note = join(home.root, "n.md");
    writeFileSync(note, "text\n");
    const s = await start();
    await windowSize(s, 1100, 760);
    await handOver(home, note);
    await s.waitFor(() => document.querySelector("[role=tab][aria-selected=true] .tab-name")?.textContent === "n.md" && !!document.querySelector(".tb-token-arrow"), {
      what: "the note and its toolbar",
    });
    await s.execute(() => document.querySelector(".tb-token-arrow").click());
    await s.waitFor(() => !!document.querySelector(".token-popover"), { what: "the generator's options" });
    const clipped = await s.execute(() => {
      const inside = (el) => {
        const r = el.getBoundingClientRect();
        return r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight;
      };
      const popover = document.querySelector(".token-popover");
      const parts = {
        popover,
        "A-Z": [...popover.querySelectorAll(".token-checks label")].find((l) => l.textContent.includes("A-Z")),
        "!@#": [...popover.querySelectorAll(".token-checks label")].find((l) => l.textContent.includes("!@#")),
        length: popover.querySelector('input[aria-label="Length"]'),
        strength: popover.querySelector(".token-strength"),
      };
      return Object.entries(parts)
        .filter(([, el]) => !el || !inside(el))
        .map(([name]) => name);
    });
    saveArtifact("popover-1100.png", await s.screenshot());
    assert.deepEqual(clipped, [], "parts of the options outside the window");
  }));

test("plan dates show whole in their columns at the default widths, in both date formats", () =>
  withHome({ failureShot: "plan-dates-failure.png" }, async ({ start, home }) => {
    const plans = ["iso", "dmy"].map((format) => {
      const path = join(home.root, `plan-${format}.md`);
      writeFileSync(
        path,
        [
          "| # | Task | Start | Days | % |",
          "| --- | --- | --- | --- | --- |",
          "| 1 | First | | | |",
          "| 2 | Long one | 2026-12-28 | 5 | |",
          "| 3 | Next | | 3 | |",
          "",
          "```velmor-plan",
          "version: 1",
          "start: 2026-12-28",
          "workdays: [mon, tue, wed, thu, fri]",
          "holidays: []",
          ...(format === "dmy" ? ["dateFormat: dmy"] : []),
          "deps: { 3: [{ on: 2, type: FS, lag: 0 }] }",
          "```",
          "",
        ].join("\n"),
      );
      return path;
    });
    const s = await start();
    for (const path of plans) {
      await handOver(home, path);
      await s.waitFor(() => document.querySelectorAll("[data-tab-pane]:not([hidden]) [data-testid=project-plan] .plan-row").length === 3, { what: "the plan's rows" });
      const cut = await s.execute(() => {
        const pane = document.querySelector("[data-tab-pane]:not([hidden])");
        const out = [];
        for (const col of ["start", "end"]) {
          for (const cell of pane.querySelectorAll(`.plan-task-pane .plan-row [data-col="${col}"]`)) {
            const shown = cell.querySelector(".plan-field, .plan-readonly");
            if (!shown) {
              out.push(`${col}: a cell without a date`);
              continue;
            }
            const text = shown instanceof HTMLInputElement ? shown.value || shown.placeholder : shown.textContent || shown.getAttribute("aria-placeholder");
            // The whole date shows when the text's own width fits the field's box.
            const probe = document.createElement("span");
            probe.style.cssText = "position:absolute;visibility:hidden;white-space:pre";
            probe.style.font = getComputedStyle(shown).font;
            probe.textContent = text;
            document.body.append(probe);
            const need = probe.getBoundingClientRect().width;
            probe.remove();
            const cs = getComputedStyle(shown);
            const room = shown.getBoundingClientRect().width - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - parseFloat(cs.borderLeftWidth) - parseFloat(cs.borderRightWidth);
            if (need > room + 0.5) out.push(`${col} "${text}" needs ${need.toFixed(1)} of ${room.toFixed(1)}`);
          }
        }
        return out;
      });
      saveArtifact(`plan-dates-${path.endsWith("dmy.md") ? "dmy" : "iso"}.png`, await s.screenshot());
      assert.deepEqual(cut, [], "dates cut off");
    }
  }));
