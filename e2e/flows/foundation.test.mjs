// The main window, the command bridge and its guards, in the real program.
// Each flow starts a program of its own.
import assert from "node:assert/strict";
import { saveArtifact, screenCapture, withApp } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { until } from "../lib/until.mjs";
import { rejection } from "../lib/webdriver.mjs";

test("the page loads from the executable and renders", () =>
  withApp({}, async ({ session: s }) => {
    assert.match(await s.url(), /^velmor-app:\/\/localhost\//);
    await s.waitFor(() => document.getElementById("root")?.children.length > 0, "the app to render");
    const title = await s.execute(() => document.title);
    assert.ok(title.length > 0);
  }));

test("commands answer with JSON or the exact message", () =>
  withApp({}, async ({ session: s }) => {
    assert.equal(await s.invoke("app_platform"), "desktop");
    assert.equal(await rejection(s.invoke("nope")), "Command nope not found");
    assert.equal(await rejection(s.invoke("App_Platform")), "Command App_Platform not found");
    assert.equal(
      await rejection(s.invoke("ext_vault_list", { relDir: "" })),
      "invalid args `bookmarkId` for command `ext_vault_list`: command ext_vault_list missing required key bookmarkId",
    );
    assert.equal(
      await rejection(s.invoke("ext_vault_list", { bookmarkId: 5, relDir: "" })),
      "invalid args `bookmarkId` for command `ext_vault_list`: expected a string, found the integer 5",
    );
    assert.equal(
      await rejection(s.invoke("ext_vault_list", { bookmarkId: "b", relDir: "" })),
      "External-folder vaults are only available on iOS/iPadOS.",
    );
  }));

test("raw bytes reach the core as a bytes payload", () =>
  withApp({}, async ({ session: s }) => {
    assert.equal(
      await rejection(s.invoke("ext_vault_forget", { __bytes: [1, 2, 3, 250] })),
      "invalid args `bookmarkId` for command `ext_vault_forget`: command ext_vault_forget expected a value for key bookmarkId but the IPC call used a bytes payload",
    );
  }));

test("answers come back in completion order and all of them arrive", () =>
  withApp({}, async ({ session: s }) => {
    const r = await s.executeAsync(async () => {
      const calls = [];
      for (let i = 0; i < 50; i++) calls.push(window.__VELMOR_IPC__.invoke("app_platform", {}));
      return (await Promise.all(calls)).every((v) => v === "desktop");
    });
    assert.deepEqual(r, { ok: true, value: true });
  }));

test("a sandboxed frame gets neither the bridge nor an answer", () =>
  withApp({}, async ({ session: s }) => {
    await s.execute(() => {
      const f = document.createElement("iframe");
      f.id = "probe";
      f.setAttribute("sandbox", "allow-scripts");
      f.srcdoc = "<p>probe</p>";
      document.body.appendChild(f);
    });
    await s.waitFor(() => document.getElementById("probe")?.contentDocument === null, "the frame");
    const frame = await s.execute(() => document.getElementById("probe"));
    await s.switchToFrame(frame);
    try {
      const r = await s.executeAsync(async () => {
        const bridge = "__VELMOR_IPC__" in window;
        let status;
        try {
          const res = await fetch("velmor-ipc://localhost/app_platform", { method: "POST", body: "{}" });
          status = `${res.status} ${await res.text()}`;
        } catch (e) {
          status = `blocked: ${e}`;
        }
        return { bridge, status };
      });
      assert.equal(r.ok, true);
      assert.equal(r.value.bridge, false);
      assert.doesNotMatch(r.value.status, /desktop/);
    } finally {
      await s.switchToParentFrame();
    }
  }));

test("script injected into the page's markup does not run", () =>
  withApp({}, async ({ session: s }) => {
    // An inline event handler and an inline script: the policy refuses both,
    // and reports each refusal, so the check waits for two reports instead
    // of a while in which the script might have run.
    const r = await s.policyRefusals(() => {
      window.__injected = false;
      const div = document.createElement("div");
      div.innerHTML = '<img src="x" onerror="window.__injected = true">';
      document.body.appendChild(div);
      const sc = document.createElement("script");
      sc.textContent = "window.__injected = true";
      document.body.appendChild(sc);
      return () => {
        div.remove();
        sc.remove();
        return window.__injected;
      };
    }, 2);
    assert.equal(r.after, false);
    for (const { directive, blocked } of r.refused) {
      assert.match(directive, /^script-src/);
      assert.equal(blocked, "inline");
    }
  }));

test("page content cannot open windows of the program", () =>
  withApp({}, async ({ session: s }) => {
    const opened = await s.execute(() => window.open("velmor-app://localhost/index.html") !== null);
    assert.equal(opened, false);
    const handles = await s.windowHandles();
    assert.equal(handles.length, 1);
  }));

test("the window opens maximized", () =>
  withApp({}, async ({ session: s }) => {
    const screen = await s.execute(() => ({ w: screen.width, h: screen.height }));
    // The window manager maximizes the window in its own time.
    await until(async () => {
      const r = await s.windowRect();
      return r.width >= screen.w - 2 && r.height >= screen.h - 60;
    }, `the window to fill the ${screen.w}x${screen.h} screen`);
    saveArtifact("foundation-page.png", await s.screenshot());
    screenCapture("foundation-window.png");
  }));
