// The tips in the real window: shown by themselves on a first start in an
// empty profile, never again for the same version, and the tour's wrap-around.
import assert from "node:assert/strict";
import { saveArtifact, withHome } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { staysStill } from "../lib/until.mjs";
import { keys } from "../lib/desktop.mjs";

// The first start is what the first flow looks at: the program starts as a
// user starts it, its first tip left open.
const asUserStarts = { keepTips: true };

const tipTitle = (s) => s.execute(() => document.querySelector('[role=dialog][aria-label="Tips"] .tips-current h3')?.textContent ?? null);

test("a first start on an empty profile shows Welcome to Velmor; the next start nothing", () =>
  withHome(asUserStarts, async ({ start }) => {
    let s = await start();
    await s.waitFor(() => !!document.querySelector('[role=dialog][aria-label="Tips"]'), { what: "the tips dialog" });
    assert.equal(await tipTitle(s), "Welcome to Velmor");
    saveArtifact("tips-first-start.png", await s.screenshot());
    const version = await s.invoke("plugin:app|version");
    assert.equal(await s.execute(() => localStorage.getItem("velmor.tips.lastVersion")), version);
    await keys("Escape");
    await s.waitFor(() => !document.querySelector('[role=dialog][aria-label="Tips"]'), { what: "the dialog to close" });

    s = await start();
    await staysStill(() => tipTitle(s), {
      cause: async () => undefined,
      // The page asked for the version at start; an answer to a later request,
      // and two frames after it, come once that first answer has been acted on.
      marker: () =>
        s.executeAsync(() =>
          window.__VELMOR_IPC__.invoke("plugin:app|version", {}).then(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok(true))))),
        ),
      what: "the tips dialog on the second start",
    });
    assert.equal(await tipTitle(s), null);
    saveArtifact("tips-second-start.png", await s.screenshot());
  }));

test("Back on the first tip shows Sync your Knowledge Base (Beta)", () =>
  withHome({}, async ({ start }) => {
    const s = await start();
    await s.waitFor(() => typeof window.__velmorOpenTips === "function", { what: "the tips opener" });
    await s.execute(() => window.__velmorOpenTips());
    await s.waitFor(() => document.querySelector(".tips-current h3")?.textContent === "Welcome to Velmor", { what: "the first tip" });
    await s.execute(() => Array.from(document.querySelectorAll(".tips-footer button")).find((b) => b.textContent === "Back").click());
    await s.waitFor(() => document.querySelector(".tips-current h3")?.textContent === "Sync your Knowledge Base (Beta)", { what: "the last tip" });
    assert.equal(await s.execute(() => document.querySelector(".tips-count").textContent), "13 of 13");
    await keys("Right");
    await s.waitFor(() => document.querySelector(".tips-current h3")?.textContent === "Welcome to Velmor", { what: "the first tip again" });
    saveArtifact("tips-back-wraps.png", await s.screenshot());
  }));

test("the Tips button opens the tour; open, paste, views, outline, plan, email and sync each show their picture", () =>
  withHome({}, async ({ start }) => {
    const s = await start();
    await s.click(await s.find('button[aria-label="Tips"]'));
    await s.waitFor(() => !!document.querySelector('[role=dialog][aria-label="Tips"]'), { what: "the tips dialog" });
    for (const id of ["open", "paste", "views", "outline", "plan", "email", "sync"]) {
      // Chosen from the list, as a user picks a tip by its title.
      await s.execute((i) => {
        const titles = Array.from(document.querySelectorAll(".tips-list button"));
        const wanted = { open: "Open files where they are", paste: "Paste straight from your AI chat", views: "Live, Source and Reading", outline: "Find your way in long documents", plan: "Plans and Gantt charts", email: "Open email files", sync: "Sync your Knowledge Base" }[i];
        titles.find((b) => b.textContent.includes(wanted)).click();
      }, id);
      await s.waitFor(
        (i) => {
          const img = document.querySelector(`.tips-current[data-tip="${i}"] .tips-picture img`);
          return !!img && img.complete && img.naturalWidth === 960 && !!img.alt;
        },
        { what: `the picture of the tip ${id}` },
        id,
      );
      if (id === "outline") saveArtifact("tips-outline-picture.png", await s.screenshot());
    }
  }));
