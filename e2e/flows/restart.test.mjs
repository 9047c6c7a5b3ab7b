// What the program keeps between runs: a setting the page wrote into its
// storage, and the session text the core wrote into its file.
import assert from "node:assert/strict";
import { makeHome, withApp } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";

test("a setting and the session text survive a restart", async () => {
  const home = makeHome();
  // Not JSON on purpose: the core keeps the text as the page gave it.
  const sessionText = '{"version":2, but not quite json';
  try {
    await withApp({ home }, async ({ session: s }) => {
      assert.notEqual(await s.execute(() => document.documentElement.getAttribute("data-theme")), "nord");
      await s.execute(() => localStorage.setItem("velmor.theme", "nord"));
      assert.equal(await s.invoke("save_session", { __bytes: [...Buffer.from(sessionText)] }), null);
    });
    await withApp({ home }, async ({ session: s }) => {
      await s.waitFor(() => document.documentElement.getAttribute("data-theme") === "nord", "the stored theme");
      assert.equal(await s.invoke("load_session"), sessionText);
    });
  } finally {
    await home.remove();
  }
});
