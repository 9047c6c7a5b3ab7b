// Connecting a Google account in the real window, against the fake Google
// server as a process of its own: the desktop's browser (the flows' fake)
// follows the consent page back to the program's listener, the tokens land in
// the session's keyring and nowhere else, and disconnecting removes them.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, withApp } from "../lib/app.mjs";
import { startFakeGoogle, useFakeGoogle } from "../lib/fake_google.mjs";
import { clearKeyring, keyringItems } from "../lib/keyring.mjs";
import { test } from "../lib/order.mjs";
import { until } from "../lib/until.mjs";

const SUCCESS_PAGE =
  "<!doctype html><meta charset=utf-8><title>Velmor</title><body style='font-family:sans-serif;text-align:center;" +
  "padding-top:3em'><h2>\u2713 Connected to Velmor</h2><p>You can close this tab and return to the app.</p>";

/** Runs `fn(app, home, google, seen)` with the program pointed at a fake Google. */
async function withGoogle(fn) {
  const google = await startFakeGoogle();
  const home = makeHome();
  try {
    const seen = useFakeGoogle(home, google);
    return await withApp({ home }, (app) => fn(app, home, google, seen));
  } finally {
    clearKeyring("google-tokens");
    await home.remove();
    await google.stop();
  }
}

test("connecting through the browser keeps the tokens in the keyring until disconnect", () =>
  withGoogle(async ({ session: s }, home, google, seen) => {
    assert.equal(await s.invoke("google_configured"), true);
    assert.equal(await s.invoke("google_status"), false);
    assert.deepEqual(keyringItems("google-tokens"), []);

    assert.equal(await s.invoke("google_connect"), null);
    // The browser went to the consent page, then back to the program.
    const visits = readFileSync(join(seen, "visits"), "utf8").trim().split("\n");
    assert.equal(visits.length, 2, visits.join("\n"));
    assert.ok(visits[0].startsWith(`${google.base}/o/oauth2/v2/auth?`), visits[0]);
    assert.match(visits[1], /^http:\/\/127\.0\.0\.1:\d+\/\?state=/);
    await until(() => existsSync(join(seen, "page.html")), "the browser to keep its page");
    assert.equal(readFileSync(join(seen, "status"), "utf8"), "200");
    assert.equal(readFileSync(join(seen, "page.html"), "utf8"), SUCCESS_PAGE);

    assert.equal(await s.invoke("google_status"), true);
    assert.deepEqual(await s.invoke("google_account"), { email: "fake.user@example.com", name: "Fake User" });
    const kept = keyringItems("google-tokens");
    assert.equal(kept.length, 1);
    assert.equal(kept[0].schema, "app.velmor.Velmor");
    assert.ok(
      /^\{"refreshToken":"fake-refresh-\d+","accessToken":"fake-access-\d+","expiresAtMs":\d+\}$/.test(kept[0].secret),
      "the kept secret is not the compact token record",
    );
    assert.ok(!existsSync(join(home.env.XDG_CONFIG_HOME, "app.velmor.Velmor", "google-token.json")));

    assert.equal(await s.invoke("google_disconnect"), null);
    assert.deepEqual(keyringItems("google-tokens"), []);
    assert.equal(await s.invoke("google_status"), false);
  }));

test("cancelling a sign-in that waits on the consent page ends it", () =>
  withGoogle(async ({ session: s }, _home, google, seen) => {
    // The consent page shows and never sends the browser back.
    await google.control("consent", { answer: "wait" });
    await s.execute(() => {
      window.__connect = null;
      window.__VELMOR_IPC__.invoke("google_connect", {}).then(
        (v) => (window.__connect = { ok: true, value: v }),
        (e) => (window.__connect = { ok: false, error: String(e && e.message ? e.message : e) }),
      );
    });
    await until(() => existsSync(join(seen, "page.html")), "the browser to show the consent page");
    assert.equal(await s.invoke("google_cancel_connect"), null);
    await s.waitFor(() => window.__connect !== null, "google_connect to settle");
    assert.deepEqual(await s.execute(() => window.__connect), { ok: false, error: "Sign-in cancelled." });
    assert.equal(await s.invoke("google_status"), false);
  }));
