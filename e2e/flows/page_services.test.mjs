// The framework services the page reaches through plugin commands, in the
// real window: permissions, HTTP, clipboard, full screen, the title, global
// shortcuts, dropped files, the file dialog's scope, and closing without
// losing the page's last save.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, readdirSync, readFileSync, readlinkSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { binary, launch, makeHome, repo } from "../lib/app.mjs";
import { rejection } from "../lib/webdriver.mjs";

let home;
let app;
let server;
let serverUrl;
const served = [];

before(async () => {
  home = makeHome();
  server = createServer((req, res) => {
    served.push(req.url);
    if (req.url === "/hello") {
      res.writeHead(200, { "Content-Type": "text/plain", "X-Echo": req.headers["x-asked"] ?? "" });
      res.end("hello from 127.0.0.1");
    } else if (req.url === "/to-file") {
      res.writeHead(302, { Location: "file:///etc/passwd" });
      res.end();
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  serverUrl = `http://127.0.0.1:${server.address().port}`;
  app = await launch(home);
  // Every host event of the window and the web view, as the page hears it.
  await app.session.execute(() => {
    window.__heard = [];
    for (const name of ["velmor://drag-drop", "velmor://global-shortcut"]) {
      window.__VELMOR_IPC__.listen(name, (e) => window.__heard.push([e.event, e.payload]));
    }
  });
});

after(async () => {
  await app?.close();
  await new Promise((ok) => server?.close(ok));
  home?.remove();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const xdotool = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8" });
const heard = (s, event) => s.execute((name) => window.__heard.filter(([e]) => e === name).map(([, p]) => p), event);

/** The running program of `h`: its executable, started with that home. */
function programPid(h) {
  const exe = realpathSync(binary);
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== exe) continue;
      const env = readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
      if (env.includes(`XDG_DATA_HOME=${h.env.XDG_DATA_HOME}`)) return Number(entry);
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return null;
}

async function waitForExit(pid, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    try {
      process.kill(pid, 0);
    } catch {
      return true;
    }
    await sleep(100);
  }
  return false;
}

/** Waits for a helper program to print "ready". */
function untilReady(child) {
  return new Promise((ok, fail) => {
    child.stdout.on("data", (d) => String(d).includes("ready") && ok());
    child.on("exit", (code) => fail(new Error(`the helper program ended (${code})`)));
  });
}

function findFile(dir, name) {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) {
      const found = findFile(p, name);
      if (found) return found;
    } else if (e.name === name) {
      return p;
    }
  }
  return null;
}

test("ungranted plugin commands are refused with the permission error and never run", async () => {
  const s = app.session;
  for (const name of [
    "plugin:process|exit",
    "plugin:clipboard-manager|clear",
    "plugin:clipboard-manager|write_html",
    "plugin:opener|open_url",
    "plugin:fs|read_file",
    "plugin:window|set_title",
    "plugin:shell|execute",
  ]) {
    assert.equal(
      await rejection(s.invoke(name, { url: "https://example.com", path: "/etc/passwd" })),
      `${name} not allowed: the window main has no permission for it`,
    );
  }
  // Still running: "exit" did nothing.
  assert.equal(await s.invoke("plugin:app|version"), "1.12.10");
  // Granted, but no part of the program gives it a body.
  assert.equal(await rejection(s.invoke("plugin:menu|popup")), "Command plugin:menu|popup not found");
});

test("the small services: name and version, no update, no start link", async () => {
  const s = app.session;
  assert.equal(await s.invoke("plugin:app|name"), "Velmor");
  assert.equal(await s.invoke("plugin:updater|check"), null);
  assert.equal(
    await rejection(s.invoke("plugin:updater|download_and_install")),
    "Updates aren't available on this platform.",
  );
  assert.equal(await s.invoke("plugin:deep-link|get_current"), null);
});

test("fetch returns a local server's answer; file: addresses and redirects to them are refused", async () => {
  const s = app.session;
  const rid = await s.invoke("plugin:http|fetch", {
    url: `${serverUrl}/hello`,
    method: "GET",
    headers: [["X-Asked", "tea"]],
  });
  const head = await s.invoke("plugin:http|fetch_send", { rid });
  assert.equal(head.status, 200);
  assert.ok(head.headers.some(([n, v]) => n.toLowerCase() === "x-echo" && v === "tea"), JSON.stringify(head.headers));
  const body = await s.invoke("plugin:http|fetch_read_body", { rid: head.rid });
  assert.equal(Buffer.from(body, "base64").toString(), "hello from 127.0.0.1");

  for (const url of ["file:///etc/passwd", "ftp://127.0.0.1/x", "FILE:///etc/hostname"]) {
    assert.equal(
      await rejection(s.invoke("plugin:http|fetch", { url })),
      `The address ${url} is not allowed: only http:// and https:// addresses can be fetched.`,
    );
  }
  const redirected = await s.invoke("plugin:http|fetch", { url: `${serverUrl}/to-file` });
  assert.equal(
    await rejection(s.invoke("plugin:http|fetch_send", { rid: redirected })),
    `The request to ${serverUrl}/to-file was redirected to an address that is not http:// or https://.`,
  );
  assert.deepEqual(served, ["/hello", "/to-file"]);
});

test("clipboard text goes in and comes back", async () => {
  const s = app.session;
  const text = "Velmor ✓ clipboard\nsecond line";
  assert.equal(await s.invoke("plugin:clipboard-manager|write_text", { text }), null);
  assert.equal(await s.invoke("plugin:clipboard-manager|read_text"), text);
  // Text is no picture.
  assert.equal(await s.invoke("plugin:clipboard-manager|read_image"), null);
});

test("a picture copied by another program is read as RGBA pixels", async () => {
  const s = app.session;
  const owner = spawn("/usr/bin/python3", [join(repo, "e2e", "lib", "clipboard_picture.py")], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  try {
    await untilReady(owner);
    const image = await s.invoke("plugin:clipboard-manager|read_image");
    assert.equal(image.width, 3);
    assert.equal(image.height, 2);
    assert.deepEqual(
      [...Buffer.from(image.rgba, "base64")],
      [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255, 128, 128, 128, 128],
    );
  } finally {
    owner.kill();
  }
});

test("full screen on and off", async () => {
  const s = app.session;
  assert.equal(await s.invoke("plugin:window|is_fullscreen"), false);
  await s.invoke("plugin:window|set_fullscreen", { value: true });
  assert.equal(await s.invoke("plugin:window|is_fullscreen"), true);
  try {
    // The size follows the state a moment later.
    const screen = await s.execute(() => ({ w: screen.width, h: screen.height }));
    let rect = await s.windowRect();
    for (let i = 0; i < 30 && (rect.width !== screen.w || rect.height !== screen.h); i++) {
      await sleep(100);
      rect = await s.windowRect();
    }
    assert.deepEqual([rect.width, rect.height], [screen.w, screen.h]);
  } finally {
    await s.invoke("plugin:window|set_fullscreen", { value: false });
  }
  assert.equal(await s.invoke("plugin:window|is_fullscreen"), false);
  // Asking for the state it already has answers at once.
  await s.invoke("plugin:window|set_fullscreen", { value: false });
  assert.equal(await s.invoke("plugin:window|is_fullscreen"), false);
});

test("the window's title follows the page's title", async () => {
  const s = app.session;
  await s.execute(() => {
    document.title = "note.md * - Velmor";
  });
  let found = "";
  for (let i = 0; i < 50 && !found; i++) {
    try {
      found = xdotool("search", "--name", "^note\\.md \\* - Velmor$").trim();
    } catch {
      await sleep(100);
    }
  }
  assert.ok(found, "no window with the page's title");
  await s.execute(() => {
    document.title = "";
  });
});

test("a global shortcut reaches the page while it is registered", async () => {
  const s = app.session;
  const shortcut = "CommandOrControl+Alt+N";
  assert.equal(await s.invoke("plugin:global-shortcut|is_registered", { shortcut }), false);
  assert.equal(await s.invoke("plugin:global-shortcut|register", { shortcuts: [shortcut] }), null);
  assert.equal(await s.invoke("plugin:global-shortcut|is_registered", { shortcut: "ctrl+alt+n" }), true);
  assert.equal(
    await rejection(s.invoke("plugin:global-shortcut|register", { shortcuts: ["Ctrl+Alt+N"] })),
    "The shortcut Ctrl+Alt+N is already registered.",
  );
  assert.equal(
    await rejection(s.invoke("plugin:global-shortcut|register", { shortcuts: ["Ctrl+Alt+Nope"] })),
    'The shortcut "Ctrl+Alt+Nope" is not valid: "Nope" is not a key or modifier.',
  );

  xdotool("key", "ctrl+alt+n");
  await s.waitFor(() => window.__heard.some(([e]) => e === "velmor://global-shortcut"), {
    message: "the shortcut event",
  });
  assert.deepEqual(await heard(s, "velmor://global-shortcut"), [{ shortcut, state: "Pressed" }]);

  await s.invoke("plugin:global-shortcut|unregister", { shortcuts: [shortcut] });
  assert.equal(await s.invoke("plugin:global-shortcut|is_registered", { shortcut }), false);
  xdotool("key", "ctrl+alt+n");
  await sleep(500);
  assert.equal((await heard(s, "velmor://global-shortcut")).length, 1);
});

test("a file dropped on the window reaches the page with its path", async () => {
  const s = app.session;
  const note = join(home.root, "dropped note.md");
  writeFileSync(note, "# dropped\n");
  const source = spawn("/usr/bin/python3", [join(repo, "e2e", "lib", "drag_source.py"), "20", "20", note], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  try {
    await untilReady(source);
    const drag = async (path) => {
      xdotool("mousemove", 70, 60);
      xdotool("mousedown", 1);
      for (const [x, y] of path) {
        xdotool("mousemove", x, y);
        await sleep(80);
      }
      xdotool("mouseup", 1);
      await sleep(300);
    };
    // Over the window and dropped there.
    await drag([[90, 80], [140, 120], [500, 400], [600, 450], [610, 455]]);
    await s.waitFor(() => window.__heard.some(([e, p]) => e === "velmor://drag-drop" && p.type === "drop"), {
      message: "the drop event",
    });
    const events = await heard(s, "velmor://drag-drop");
    assert.equal(events[0].type, "enter");
    assert.ok(events.some((e) => e.type === "over"));
    const drop = events.at(-1);
    assert.equal(drop.type, "drop");
    assert.deepEqual(drop.paths, [note]);
    assert.ok(drop.position.x > 0 && drop.position.y > 0);
    // A drop is no leave.
    assert.ok(!events.some((e) => e.type === "leave"), JSON.stringify(events));

    // Over the window and back out to the source: enter, over, leave.
    await s.execute(() => {
      window.__heard = [];
    });
    await drag([[90, 80], [140, 120], [400, 300], [420, 320], [140, 120], [70, 60]]);
    await s.waitFor(() => window.__heard.some(([e, p]) => e === "velmor://drag-drop" && p.type === "leave"), {
      message: "the leave event",
    });
    assert.deepEqual(
      (await heard(s, "velmor://drag-drop")).map((e) => e.type).filter((t, i, all) => t !== all[i - 1]),
      ["enter", "over", "leave"],
    );
  } finally {
    source.kill();
  }
});

test("the file plugin reads only the file the user picked in the open dialog", async () => {
  const s = app.session;
  const picked = join(home.root, "picked.md");
  const other = join(home.root, "other.md");
  writeFileSync(picked, "# picked by the user\n");
  writeFileSync(other, "# never picked\n");
  assert.equal(
    await rejection(s.invoke("plugin:fs|read_text_file", { path: picked })),
    `Not allowed: ${picked} was not chosen in a file dialog.`,
  );
  // The user types the path into the dialog and confirms.
  await s.execute(() => {
    window.__picked = undefined;
    window.__VELMOR_IPC__
      .invoke("plugin:dialog|open", { title: "Open a note", filters: [{ name: "Markdown", extensions: ["md"] }] })
      .then((p) => (window.__picked = { ok: p }), (e) => (window.__picked = { error: String(e) }));
  });
  let dialog = "";
  for (let i = 0; i < 50 && !dialog; i++) {
    try {
      dialog = xdotool("search", "--onlyvisible", "--name", "^Open a note$").trim().split("\n")[0];
    } catch {
      await sleep(100);
    }
  }
  assert.ok(dialog, "the open dialog did not appear");
  xdotool("windowactivate", "--sync", dialog);
  xdotool("key", "ctrl+l");
  await sleep(300);
  xdotool("type", "--delay", 15, picked);
  await sleep(300);
  xdotool("key", "Return");
  await s.waitFor(() => window.__picked !== undefined, { message: "the dialog's answer" });
  assert.deepEqual(await s.execute(() => window.__picked), { ok: picked });

  assert.equal(await s.invoke("plugin:fs|read_text_file", { path: picked }), "# picked by the user\n");
  assert.equal(
    await rejection(s.invoke("plugin:fs|read_text_file", { path: other })),
    `Not allowed: ${other} was not chosen in a file dialog.`,
  );
  assert.equal(
    await rejection(s.invoke("plugin:fs|read_text_file", { path: `${home.root}/x/../other.md` })),
    `Not allowed: ${home.root}/x/../other.md was not chosen in a file dialog.`,
  );
});

/** The id of the visible window with this exact title, once it shows. */
async function dialogWindow(title) {
  for (let i = 0; i < 50; i++) {
    try {
      const id = xdotool("search", "--onlyvisible", "--name", `^${title}$`).trim().split("\n")[0];
      if (id) return id;
    } catch {
      // not shown yet
    }
    await sleep(100);
  }
  assert.fail(`the window "${title}" did not appear`);
}

test("the file plugin writes only the file the user chose in the save dialog", async () => {
  const s = app.session;
  const chosen = join(home.root, "saved-note.md");
  const other = join(home.root, "not-chosen.md");
  await s.execute((defaultPath) => {
    window.__saved = undefined;
    window.__VELMOR_IPC__
      .invoke("plugin:dialog|save", { title: "Save the note", defaultPath })
      .then((p) => (window.__saved = { ok: p }), (e) => (window.__saved = { error: String(e) }));
  }, chosen);
  const dialog = await dialogWindow("Save the note");
  xdotool("windowactivate", "--sync", dialog);
  await sleep(300);
  // The suggested name is already filled in; the user only confirms.
  xdotool("key", "Return");
  await s.waitFor(() => window.__saved !== undefined, { message: "the dialog's answer" });
  assert.deepEqual(await s.execute(() => window.__saved), { ok: chosen });

  await s.invoke("plugin:fs|write_text_file", { path: chosen, contents: "# saved through the dialog\n" });
  assert.equal(readFileSync(chosen, "utf8"), "# saved through the dialog\n");
  assert.equal(
    await rejection(s.invoke("plugin:fs|write_text_file", { path: other, contents: "x" })),
    `Not allowed: ${other} was not chosen in a file dialog.`,
  );
  assert.equal(existsSync(other), false);
});

test("a message box keeps the call waiting until the user answers it", async () => {
  const s = app.session;
  await s.execute(() => {
    window.__answered = undefined;
    window.__VELMOR_IPC__
      .invoke("plugin:dialog|message", { message: "The backup is done.", title: "Backup", kind: "info", okLabel: "Great" })
      .then((v) => (window.__answered = { ok: v }), (e) => (window.__answered = { error: String(e) }));
  });
  const box = await dialogWindow("Backup");
  await sleep(300);
  assert.equal(await s.execute(() => window.__answered), null, "the call waits while the box is open");
  xdotool("windowactivate", "--sync", box);
  xdotool("key", "Return");
  await s.waitFor(() => window.__answered !== undefined, { message: "the box's answer" });
  assert.deepEqual(await s.execute(() => window.__answered), { ok: true });
});

test("a close request the page cancels keeps the window", async () => {
  const s = app.session;
  await s.execute(() => {
    window.__closeRequests = 0;
    window.__stopClose = window.__VELMOR_IPC__.listen("velmor://close-requested", () => window.__closeRequests++);
  });
  await s.invoke("plugin:window|close");
  await s.waitFor(() => window.__closeRequests === 1, { message: "the close request" });
  await sleep(1000);
  // Still there and still answering.
  assert.equal(await s.invoke("plugin:app|name"), "Velmor");
  assert.ok(xdotool("search", "--onlyvisible", "--name", "Velmor").trim());
  await s.execute(() => window.__VELMOR_IPC__.unlisten("velmor://close-requested", window.__stopClose));
});

/**
 * A program of its own whose page saves its session when it unloads. The
 * shared one ends first: a second copy would hand itself over to it.
 */
async function launchWithLastSave(lastWords) {
  await app?.close();
  app = null;
  const h = makeHome();
  const a = await launch(h);
  await a.session.execute((words) => {
    window.addEventListener("beforeunload", () => {
      window.__VELMOR_IPC__.invoke("save_session", { payload: words });
    });
  }, lastWords);
  const pid = programPid(h);
  assert.ok(pid, "the program's process was not found");
  return { h, a, pid };
}

test("a confirmed close ends the process only after the page's last save landed", async () => {
  const { h, a, pid } = await launchWithLastSave("last words before closing");
  try {
    // The page holds the close for a moment (as it does for a running
    // backup), then ends the window itself.
    await a.session.execute(() => {
      window.__VELMOR_IPC__.listen("velmor://close-requested", () => {
        setTimeout(() => window.__VELMOR_IPC__.invoke("plugin:window|destroy"), 700);
      });
    });
    // The window manager's own close key, as the user presses it.
    const win = xdotool("search", "--onlyvisible", "--name", "Velmor").trim().split("\n")[0];
    xdotool("windowactivate", "--sync", win);
    xdotool("key", "alt+F4");
    assert.ok(await waitForExit(pid), "the program did not end");
    const session = findFile(h.root, "session.json");
    assert.ok(session, "no session file was written");
    assert.equal(readFileSync(session, "utf8"), "last words before closing");
  } finally {
    await a.close();
    h.remove();
  }
});

test("without a close listener the window closes at once, still after the last save", async () => {
  const { h, a, pid } = await launchWithLastSave("saved on a plain close");
  try {
    await a.session.invoke("plugin:window|close").catch(() => undefined);
    assert.ok(await waitForExit(pid), "the program did not end");
    assert.equal(readFileSync(findFile(h.root, "session.json"), "utf8"), "saved on a plain close");
  } finally {
    await a.close();
    h.remove();
  }
});

test("a restart ends this copy after the last save and starts the program again", async () => {
  const { h, a, pid } = await launchWithLastSave("saved before the restart");
  let again = null;
  try {
    assert.equal(await a.session.invoke("plugin:process|restart"), null);
    assert.ok(await waitForExit(pid), "the old copy did not end");
    assert.equal(readFileSync(findFile(h.root, "session.json"), "utf8"), "saved before the restart");
    for (let i = 0; i < 100 && !again; i++) {
      again = programPid(h);
      if (!again) await sleep(100);
    }
    assert.ok(again, "the program was not started again");
    assert.notEqual(again, pid);
    const args = readFileSync(`/proc/${again}/cmdline`, "utf8").split("\0").filter(Boolean);
    assert.ok(args.includes("--automation"), JSON.stringify(args));
  } finally {
    if (again) {
      process.kill(again, "SIGTERM");
      await waitForExit(again);
    }
    await a.close();
    h.remove();
  }
});
