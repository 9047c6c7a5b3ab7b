// Files and links handed over by a second launch, and the session file.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { binary, launch, makeHome } from "../lib/app.mjs";

let home;
let app;

before(async () => {
  home = makeHome();
  app = await launch(home);
  // Record every routed event the page receives.
  await app.session.execute(() => {
    window.__routed = [];
    for (const name of ["open-file-request", "capture-url"]) {
      window.__VELMOR_IPC__.listen(name, (e) => window.__routed.push([e.event, e.payload]));
    }
  });
});

after(async () => {
  await app?.close();
  home?.remove();
});

/** A second launch of the program; resolves to its exit status and time. */
function secondLaunch(args, cwd) {
  return new Promise((ok, fail) => {
    const started = Date.now();
    const child = spawn(binary, ["--automation", ...args], {
      cwd,
      env: { ...process.env, ...home.env },
      stdio: "ignore",
    });
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      fail(new Error("the second launch did not hand over and exit"));
    }, 20000);
    child.on("exit", (code) => {
      clearTimeout(timer);
      ok({ code, ms: Date.now() - started });
    });
  });
}

test("a file handed over before the page is ready is queued once", async () => {
  const note = join(home.root, "early.md");
  writeFileSync(note, "# early\n");
  const r = await secondLaunch(["early.md"], home.root);
  assert.equal(r.code, 0);
  const s = app.session;
  assert.deepEqual(await s.invoke("take_pending_open"), [note]);
  assert.deepEqual(await s.invoke("take_pending_open"), []);
  assert.deepEqual(await s.execute(() => window.__routed), []);
});

test("after readiness files and capture links arrive as events", async () => {
  const s = app.session;
  await s.invoke("take_pending_capture");
  const note = join(home.root, "late.md");
  writeFileSync(note, "# late\n");
  const r = await secondLaunch([note], home.root);
  assert.equal(r.code, 0);
  await secondLaunch(["velmor://new?content=hi"], home.root);
  await secondLaunch(["https://example.com/not-a-file.md", join(home.root, "picture.png")], home.root);
  await s.waitFor(() => window.__routed.length >= 2, { message: "the routed events" });
  await new Promise((res) => setTimeout(res, 500)); // anything wrongly routed would show by now
  assert.deepEqual(await s.execute(() => window.__routed), [
    ["open-file-request", note],
    ["capture-url", "velmor://new?content=hi"],
  ]);
});

test("the session text survives a restart", async () => {
  const text = '{"version":2, but not quite json';
  assert.equal(await app.session.invoke("save_session", { payload: text }), null);
  await app.close();
  app = await launch(home);
  assert.equal(await app.session.invoke("load_session"), text);
});
