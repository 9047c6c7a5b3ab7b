// The window's keys in the real window, pressed through the window system:
// while the picture viewer is open the window's shortcuts leave the tabs
// alone; the outline, token and beautify keys each act once; and a note
// saved from its tab shows in the vault tree with no focus change to make
// the tree look again.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { handOver, saveArtifact, withHome } from "../lib/app.mjs";
import { findFile } from "../lib/folders.mjs";
import { test } from "../lib/order.mjs";
import { until } from "../lib/until.mjs";
import { keys, pictureCentre } from "../lib/desktop.mjs";
import { png } from "../lib/png.mjs";

const tabNames = (s) => s.execute(() => Array.from(document.querySelectorAll("[role=tab] .tab-name")).map((el) => el.textContent));
const activeName = (s) => s.execute(() => document.querySelector("[role=tab][aria-selected=true] .tab-name")?.textContent ?? null);
const activeText = (s) => s.execute(() => window.__velmorEditor()?.getText() ?? null);

/** Opens `paths` in the running program, one after another, and waits for the last one's title. */
async function open(s, home, ...paths) {
  for (const path of paths) {
    await handOver(home, path);
    const name = path.slice(path.lastIndexOf("/") + 1);
    await s.waitFor((n) => document.title.startsWith(n), { what: `${name} open` }, name);
  }
}

test("with the picture viewer open, Ctrl+W and Ctrl+Tab leave the tabs alone; after Escape they act again", () =>
  withHome({ failureShot: "window-keys-viewer-failed.png" }, async (program) => {
    const folder = join(program.home.root, "notes");
    mkdirSync(join(folder, "assets"), { recursive: true });
    writeFileSync(join(folder, "assets", "big.png"), png(600, 400, { rgb: [40, 90, 200] }));
    writeFileSync(join(folder, "other.md"), "other\n");
    writeFileSync(join(folder, "note.md"), "# Pictures\n\n![Big](assets/big.png)\n\nEnd\n");
    const s = await program.start();
    await open(s, program.home, join(folder, "other.md"), join(folder, "note.md"));
    const before = await tabNames(s);
    const at = await pictureCentre(s);
    await s.driver.actions().move({ x: at.x, y: at.y }).doubleClick().perform();
    await s.waitFor(() => document.querySelector(".diagram-viewer"), { what: "the viewer open" });

    await keys("ctrl+w", "ctrl+Tab", "ctrl+shift+Tab", "ctrl+t", "0");
    await s.waitFor(() => document.querySelector(".dv-pct")?.textContent === "100%", { what: "0 taken by the viewer" });
    saveArtifact("window-keys-viewer.png", await s.screenshot());
    assert.deepEqual(await tabNames(s), before);
    assert.equal(await activeName(s), "note.md");
    assert.equal(await activeText(s), "# Pictures\n\n![Big](assets/big.png)\n\nEnd\n", "no key reached the note under the viewer");

    await keys("Escape");
    await s.waitFor(() => !document.querySelector(".diagram-viewer"), { what: "the viewer closed" });
    await keys("ctrl+Tab");
    await until(async () => (await activeName(s)) !== "note.md", "Ctrl+Tab acting again");
    await keys("ctrl+w");
    await until(async () => (await tabNames(s)).length === before.length - 1, "Ctrl+W acting again");
  }));

test("Ctrl+Shift+I, Ctrl+Shift+G and Alt+Shift+F each do one thing", () =>
  withHome({ failureShot: "window-keys-once-failed.png" }, async (program) => {
    const folder = join(program.home.root, "notes");
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, "a.md"), "# One\n\ntext\n\n## Two\n");
    writeFileSync(join(folder, "d.json"), '{"b":[1,2],"a":1}');
    const s = await program.start();
    await open(s, program.home, join(folder, "a.md"));
    await s.execute(() => window.__velmorEditor().focusLine(3));

    await keys("ctrl+shift+i");
    await s.waitFor(() => document.querySelector(".outline-panel"), { what: "the outline open" });
    // A second handler would have closed it again at once.
    assert.equal(await s.execute(() => document.querySelectorAll(".outline-panel").length), 1);
    await keys("Escape");
    await s.waitFor(() => !document.querySelector(".outline-panel"), { what: "the floating outline closed by Escape" });

    await s.execute(() => window.__velmorEditor().focusLine(3));
    const before = (await activeText(s)).length;
    await keys("ctrl+shift+g");
    await until(async () => (await activeText(s)).length > before, "the token inserted");
    const after = await activeText(s);
    // The generator's default is one 32-character token: two handlers would have put two.
    assert.equal(after.length - before, 32, after);

    await open(s, program.home, join(folder, "d.json"));
    await keys("alt+shift+f");
    await until(async () => (await activeText(s)) === '{\n  "b": [\n    1,\n    2\n  ],\n  "a": 1\n}\n', "the JSON beautified");
    await s.waitFor(() => document.querySelector("[data-testid=status]").textContent === "Formatted as JSON", { what: "the beautify status" });
    saveArtifact("window-keys-beautified.png", await s.screenshot());
  }));

test("a note saved from its tab shows in the vault tree without the window losing and regaining focus", () =>
  withHome({ failureShot: "window-keys-tree-failed.png" }, async (program) => {
    const vault = join(program.home.root, "Garden");
    mkdirSync(vault, { recursive: true });
    writeFileSync(join(vault, "roses.md"), "# Roses\n");
    const fresh = join(vault, "fresh.md");
    // A tab whose file is not on disk yet (kept in the editor after a delete): Ctrl+S writes it anew.
    let s = await program.start();
    const doc = {
      version: 2,
      tabs: [{ id: "f", name: "fresh.md", path: fresh, content: "# Fresh\n", savedContent: "", diskMtime: null, diskSize: null }],
      activeTabId: "f",
      vaults: [{ id: vault, name: "Garden", path: vault, colorHue: 140, addedAt: 1 }],
      activeVaultId: vault,
      recentFiles: [],
      untitledCounter: 1,
    };
    await s.invoke("save_session", { __bytes: [...Buffer.from(JSON.stringify(doc))] });
    await program.stop();
    writeFileSync(findFile(program.home.root, "session.json"), JSON.stringify(doc));

    s = await program.start();
    const row = (path) => s.execute((p) => !!document.querySelector(`.vault-tree [data-path="${CSS.escape(p)}"]`), path);
    await s.waitFor(() => document.querySelector(".vault-tree [role=treeitem]"), { what: "the tree listed" });
    assert.equal(await row(join(vault, "roses.md")), true);
    assert.equal(await row(fresh), false);
    // The window has the focus before the key, and no focus comes after it.
    await keys("shift");
    await s.execute(() => {
      window.__focusEvents = 0;
      window.addEventListener("focus", () => window.__focusEvents++);
    });
    await keys("ctrl+s");
    await s.waitFor((p) => document.querySelector(`.vault-tree [data-path="${CSS.escape(p)}"]`), { what: "the saved note's row" }, fresh);
    assert.equal(await s.execute(() => window.__focusEvents), 0);
    saveArtifact("window-keys-tree.png", await s.screenshot());
  }));
