// The main window, the command bridge and its guards, in the real program.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, makeHome, saveArtifact, screenCapture } from "../lib/app.mjs";
import { InvokeRejection } from "../lib/webdriver.mjs";

let home;
let app;

before(async () => {
  home = makeHome();
  app = await launch(home);
});

after(async () => {
  await app?.close();
  home?.remove();
});

async function rejection(promise) {
  try {
    await promise;
  } catch (e) {
    if (e instanceof InvokeRejection) return e.rejection;
    throw e;
  }
  assert.fail("the call was expected to fail");
}

test("the page loads from the executable and renders", async () => {
  const s = app.session;
  assert.match(await s.url(), /^velmor-app:\/\/localhost\//);
  await s.waitFor(() => document.getElementById("root")?.children.length > 0, { message: "the app to render" });
  const title = await s.execute(() => document.title);
  assert.ok(title.length > 0);
});

test("commands answer with JSON or the exact message", async () => {
  const s = app.session;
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
});

test("raw bytes reach the core as a bytes payload", async () => {
  const s = app.session;
  assert.equal(
    await rejection(s.invoke("ext_vault_forget", { __bytes: [1, 2, 3, 250] })),
    "invalid args `bookmarkId` for command `ext_vault_forget`: command ext_vault_forget expected a value for key bookmarkId but the IPC call used a bytes payload",
  );
});

test("answers come back in completion order and all of them arrive", async () => {
  const s = app.session;
  const r = await s.executeAsync(async () => {
    const calls = [];
    for (let i = 0; i < 50; i++) calls.push(window.__VELMOR_IPC__.invoke("app_platform", {}));
    return (await Promise.all(calls)).every((v) => v === "desktop");
  });
  assert.deepEqual(r, { ok: true, value: true });
});

test("a sandboxed frame gets neither the bridge nor an answer", async () => {
  const s = app.session;
  await s.execute(() => {
    const f = document.createElement("iframe");
    f.id = "probe";
    f.setAttribute("sandbox", "allow-scripts");
    f.srcdoc = "<p>probe</p>";
    document.body.appendChild(f);
  });
  await s.waitFor(() => document.getElementById("probe")?.contentDocument === null, { message: "the frame" });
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
    await s.execute(() => document.getElementById("probe")?.remove());
  }
});

test("script injected into the page's markup does not run", async () => {
  const s = app.session;
  const ran = await s.executeAsync(async () => {
    window.__injected = false;
    const div = document.createElement("div");
    div.innerHTML = '<img src="x" onerror="window.__injected = true">';
    document.body.appendChild(div);
    const sc = document.createElement("script");
    sc.textContent = "window.__injected = true";
    document.body.appendChild(sc);
    await new Promise((r) => setTimeout(r, 300));
    div.remove();
    sc.remove();
    return window.__injected;
  });
  assert.deepEqual(ran, { ok: true, value: false });
});

test("page content cannot open windows of the program", async () => {
  const s = app.session;
  const opened = await s.execute(() => window.open("velmor-app://localhost/index.html") !== null);
  assert.equal(opened, false);
  const handles = await s.windowHandles();
  assert.equal(handles.length, 1);
});

test("the window opens maximized", async () => {
  const s = app.session;
  const rect = await s.windowRect();
  const screen = await s.execute(() => ({ w: screen.width, h: screen.height }));
  assert.ok(rect.width >= screen.w - 2, `width ${rect.width} of ${screen.w}`);
  assert.ok(rect.height >= screen.h - 60, `height ${rect.height} of ${screen.h}`);
  saveArtifact("foundation-page.png", await s.screenshot());
  screenCapture("foundation-window.png");
});

test("local storage survives a restart", async () => {
  await app.session.execute(() => localStorage.setItem("velmor.e2e.marker", "kept"));
  await app.close();
  app = await launch(home);
  const value = await app.session.execute(() => localStorage.getItem("velmor.e2e.marker"));
  assert.equal(value, "kept");
});
