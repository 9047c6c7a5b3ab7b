// The framework services the page reaches through plugin commands, in the
// real window: permissions, HTTP, clipboard, full screen, the title, global
// shortcuts, dropped files, the file dialog's scope, and closing without
// losing the page's last save. Each flow starts a program of its own.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { alive, programPid, repo, startHelper, withApp, withClipboard } from "../lib/app.mjs";
import { findFile } from "../lib/folders.mjs";
import { test } from "../lib/order.mjs";
import { staysStill, until } from "../lib/until.mjs";
import { rejection } from "../lib/webdriver.mjs";
import { dragFiles, xdotool } from "../lib/desktop.mjs";

/** Records the window's and the web view's host events in `window.__heard`. */
function recordHostEvents(s) {
  return s.execute(() => {
    window.__heard = [];
    for (const name of ["velmor://drag-drop", "velmor://global-shortcut"]) {
      window.__VELMOR_IPC__.listen(name, (e) => window.__heard.push([e.event, e.payload]));
    }
  });
}

const heard = (s, event) => s.execute((name) => window.__heard.filter(([e]) => e === name).map(([, p]) => p), event);

/** Whether a process is running (a zombie has ended; only its parent has not looked yet). */
const ended = (pid, what) => until(() => !alive(pid), { what, ms: 20000 });

/** The id of the visible window whose whole title is `title`, once it shows. */
function visibleWindow(title) {
  return until(
    () => xdotool("search", "--onlyvisible", "--name", `^${title}$`).trim().split("\n")[0],
    `a visible window titled "${title}"`,
  );
}

/**
 * Waits until the window titled `title`, as the accessibility bus reads it
 * (window_state.py), passes `check`; resolves to what it showed. Keys typed
 * into a dialog before its focused field is on screen would be lost, and a
 * confirmation before the field holds the whole text would confirm
 * something else.
 */
function windowShows(title, check, what) {
  const script = join(repo, "e2e", "lib", "window_state.py");
  return until(() => {
    const state = JSON.parse(execFileSync("/usr/bin/python3", [script, title], { encoding: "utf8" }));
    if (!check(state)) throw new Error(`focused: ${JSON.stringify(state.focused)}`);
    return state;
  }, `"${title}" to show ${what}`);
}

test("ungranted plugin commands are refused with the permission error and never run", () =>
  withApp({}, async ({ session: s }) => {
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
  }));

test("the small services: name and version, no update, no start link", () =>
  withApp({}, async ({ session: s }) => {
    assert.equal(await s.invoke("plugin:app|name"), "Velmor");
    assert.equal(await s.invoke("plugin:updater|check"), null);
    assert.equal(
      await rejection(s.invoke("plugin:updater|download_and_install")),
      "Updates aren't available on this platform.",
    );
    assert.equal(await s.invoke("plugin:deep-link|get_current"), null);
  }));

test("fetch returns a local server's answer; file: addresses and redirects to them are refused", async () => {
  const served = [];
  const server = createServer((req, res) => {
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
  const serverUrl = `http://127.0.0.1:${server.address().port}`;
  try {
    await withApp({}, async ({ session: s }) => {
      const rid = await s.invoke("plugin:http|fetch", {
        url: `${serverUrl}/hello`,
        method: "GET",
        headers: [["X-Asked", "tea"]],
      });
      const head = await s.invoke("plugin:http|fetch_send", { rid });
      assert.equal(head.status, 200);
      assert.ok(
        head.headers.some(([n, v]) => n.toLowerCase() === "x-echo" && v === "tea"),
        JSON.stringify(head.headers),
      );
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
  } finally {
    await new Promise((ok) => server.close(ok));
  }
});

test("clipboard text goes in and comes back", () =>
  withApp({}, async ({ session: s }) => {
    const text = "Velmor ✓ clipboard\nsecond line";
    assert.equal(await s.invoke("plugin:clipboard-manager|write_text", { text }), null);
    assert.equal(await s.invoke("plugin:clipboard-manager|read_text"), text);
    // Text is no picture.
    assert.equal(await s.invoke("plugin:clipboard-manager|read_image"), null);
  }));

test("a picture copied by another program is read as RGBA pixels", () =>
  withApp({}, async ({ session: s }) => {
    await withClipboard(["picture"], async () => {
      const image = await s.invoke("plugin:clipboard-manager|read_image");
      assert.equal(image.width, 3);
      assert.equal(image.height, 2);
      assert.deepEqual(
        [...Buffer.from(image.rgba, "base64")],
        [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255, 128, 128, 128, 128],
      );
    });
  }));

test("full screen on and off", () =>
  withApp({}, async ({ session: s }) => {
    assert.equal(await s.invoke("plugin:window|is_fullscreen"), false);
    await s.invoke("plugin:window|set_fullscreen", { value: true });
    assert.equal(await s.invoke("plugin:window|is_fullscreen"), true);
    try {
      // The size follows the state a moment later.
      const screen = await s.execute(() => ({ w: screen.width, h: screen.height }));
      await until(async () => {
        const rect = await s.windowRect();
        return rect.width === screen.w && rect.height === screen.h;
      }, `the window to cover the ${screen.w}x${screen.h} screen`);
    } finally {
      await s.invoke("plugin:window|set_fullscreen", { value: false });
    }
    assert.equal(await s.invoke("plugin:window|is_fullscreen"), false);
    // Asking for the state it already has answers at once.
    await s.invoke("plugin:window|set_fullscreen", { value: false });
    assert.equal(await s.invoke("plugin:window|is_fullscreen"), false);
  }));

test("the window's title follows the page's title: the note's name, and a star once it is changed", () =>
  withApp({}, async ({ session: s }) => {
    await visibleWindow("Untitled\\.md - Velmor");
    await s.type(await s.find(".cm-content"), "a change");
    await visibleWindow("Untitled\\.md \\* - Velmor");
  }));

test("a global shortcut reaches the page while it is registered", () =>
  withApp({}, async ({ session: s }) => {
    await recordHostEvents(s);
    // One the program itself leaves free (it takes Ctrl+Alt+N, L and K for captures).
    const shortcut = "CommandOrControl+Alt+J";
    assert.equal(await s.invoke("plugin:global-shortcut|is_registered", { shortcut }), false);
    assert.equal(await s.invoke("plugin:global-shortcut|register", { shortcuts: [shortcut] }), null);
    assert.equal(await s.invoke("plugin:global-shortcut|is_registered", { shortcut: "ctrl+alt+j" }), true);
    assert.equal(
      await rejection(s.invoke("plugin:global-shortcut|register", { shortcuts: ["Ctrl+Alt+J"] })),
      "The shortcut Ctrl+Alt+J is already registered.",
    );
    assert.equal(
      await rejection(s.invoke("plugin:global-shortcut|register", { shortcuts: ["Ctrl+Alt+Nope"] })),
      'The shortcut "Ctrl+Alt+Nope" is not valid: "Nope" is not a key or modifier.',
    );

    xdotool("key", "ctrl+alt+j");
    await s.waitFor(() => window.__heard.some(([e]) => e === "velmor://global-shortcut"), "the shortcut event");
    assert.deepEqual(await heard(s, "velmor://global-shortcut"), [{ shortcut, state: "Pressed" }]);

    await s.invoke("plugin:global-shortcut|unregister", { shortcuts: [shortcut] });
    assert.equal(await s.invoke("plugin:global-shortcut|is_registered", { shortcut }), false);
    // Keys reach the program in the order they are pressed: once a second,
    // still registered shortcut has been heard, the first one had its chance.
    const marker = "CommandOrControl+Alt+B";
    await s.invoke("plugin:global-shortcut|register", { shortcuts: [marker] });
    const pressesOf = (name) =>
      s.execute((n) => window.__heard.filter(([e, p]) => e === "velmor://global-shortcut" && p.shortcut === n).length, name);
    await staysStill(() => pressesOf(shortcut), {
      what: "the unregistered shortcut's presses",
      cause: () => xdotool("key", "ctrl+alt+j"),
      marker: async () => {
        xdotool("key", "ctrl+alt+b");
        await until(async () => (await pressesOf(marker)) === 1, "the marker shortcut's event");
      },
    });
  }));

/** The last drag event the page heard. */
const lastDrag = () => window.__heard.filter(([e]) => e === "velmor://drag-drop").at(-1)?.[1];

test("a file dropped on the window reaches the page with its path", () =>
  withApp({}, async ({ session: s }, home) => {
    await recordHostEvents(s);
    const note = join(home.root, "dropped note.md");
    writeFileSync(note, "# dropped\n");
    const source = startHelper("drag_source.py", [20, 20, note]);
    try {
      // Over the window and dropped there.
      await dragFiles(s, source, [[90, 80], [140, 120], [500, 400], [600, 450], [610, 455]], { lastHeard: lastDrag });
      await s.waitFor(
        () => window.__heard.some(([e, p]) => e === "velmor://drag-drop" && p.type === "drop"),
        "the drop event",
      );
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
      await dragFiles(s, source, [[90, 80], [140, 120], [400, 300], [420, 320], [140, 120], [70, 60]], { lastHeard: lastDrag });
      await s.waitFor(
        () => window.__heard.some(([e, p]) => e === "velmor://drag-drop" && p.type === "leave"),
        "the leave event",
      );
      assert.deepEqual(
        (await heard(s, "velmor://drag-drop")).map((e) => e.type).filter((t, i, all) => t !== all[i - 1]),
        ["enter", "over", "leave"],
      );
    } finally {
      await source.stop();
    }
  }));

test("the file plugin reads only the file the user picked in the open dialog", () =>
  withApp({}, async ({ session: s }, home) => {
    const picked = join(home.root, "picked.md");
    const other = join(home.root, "other.md");
    writeFileSync(picked, "# picked by the user\n");
    writeFileSync(other, "# never picked\n");
    assert.equal(
      await rejection(s.invoke("plugin:fs|read_text_file", { path: picked })),
      `Not allowed: ${picked} was not chosen in a file dialog.`,
    );
    // The dialog opens in the notes' folder. Once its list shows the note,
    // the user opens the location field, types the name and confirms.
    await s.execute((folder) => {
      window.__picked = undefined;
      window.__VELMOR_IPC__
        .invoke("plugin:dialog|open", {
          title: "Open a note",
          defaultPath: folder,
          filters: [{ name: "Markdown", extensions: ["md"] }],
        })
        .then((p) => (window.__picked = { ok: p }), (e) => (window.__picked = { error: String(e) }));
    }, home.root);
    const dialog = await visibleWindow("Open a note");
    xdotool("windowactivate", "--sync", dialog);
    await windowShows("Open a note", (w) => w.shown.includes("picked.md"), "the note in its list");
    xdotool("key", "ctrl+l");
    await windowShows("Open a note", (w) => w.focused?.editable && w.focused.text === "", "an empty location field");
    xdotool("type", "picked.md");
    await windowShows("Open a note", (w) => w.focused?.text === "picked.md", "the typed name");
    xdotool("key", "Return");
    await s.waitFor(() => window.__picked !== undefined, "the dialog's answer");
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
  }));

test("the file plugin writes only the file the user chose in the save dialog", () =>
  withApp({}, async ({ session: s }, home) => {
    const chosen = join(home.root, "saved-note.md");
    const other = join(home.root, "not-chosen.md");
    await s.execute((defaultPath) => {
      window.__saved = undefined;
      window.__VELMOR_IPC__
        .invoke("plugin:dialog|save", { title: "Save the note", defaultPath })
        .then((p) => (window.__saved = { ok: p }), (e) => (window.__saved = { error: String(e) }));
    }, chosen);
    const dialog = await visibleWindow("Save the note");
    xdotool("windowactivate", "--sync", dialog);
    // The suggested name is already filled in; the user only confirms.
    await windowShows("Save the note", (w) => w.focused?.text === "saved-note.md", "the suggested name, focused");
    xdotool("key", "Return");
    await s.waitFor(() => window.__saved !== undefined, "the dialog's answer");
    assert.deepEqual(await s.execute(() => window.__saved), { ok: chosen });

    await s.invoke("plugin:fs|write_text_file", { path: chosen, contents: "# saved through the dialog\n" });
    assert.equal(readFileSync(chosen, "utf8"), "# saved through the dialog\n");
    assert.equal(
      await rejection(s.invoke("plugin:fs|write_text_file", { path: other, contents: "x" })),
      `Not allowed: ${other} was not chosen in a file dialog.`,
    );
    assert.equal(existsSync(other), false);
  }));

test("a message box keeps the call waiting until the user answers it", () =>
  withApp({}, async ({ session: s }) => {
    await s.execute(() => {
      window.__answered = undefined;
      window.__VELMOR_IPC__
        .invoke("plugin:dialog|message", { message: "The backup is done.", title: "Backup", kind: "info", okLabel: "Great" })
        .then((v) => (window.__answered = { ok: v }), (e) => (window.__answered = { error: String(e) }));
    });
    const box = await visibleWindow("Backup");
    // Answers come back in the order the program gives them: once a later
    // call has been answered, an answer given when the box showed would
    // have arrived too.
    assert.equal(await s.invoke("plugin:app|name"), "Velmor");
    assert.equal(await s.execute(() => window.__answered), null, "the call waits while the box is open");
    xdotool("windowactivate", "--sync", box);
    xdotool("key", "Return");
    await s.waitFor(() => window.__answered !== undefined, "the box's answer");
    assert.deepEqual(await s.execute(() => window.__answered), { ok: true });
  }));

test("a close request the page cancels keeps the window", () =>
  withApp({}, async ({ session: s }) => {
    await s.execute(() => {
      window.__closeRequests = 0;
      window.__VELMOR_IPC__.listen("velmor://close-requested", () => window.__closeRequests++);
    });
    await s.invoke("plugin:window|close");
    await s.waitFor(() => window.__closeRequests === 1, "the close request");
    // A second request is asked of the page only once the first one is
    // settled, and only of a window that is still there.
    await s.invoke("plugin:window|close");
    await s.waitFor(() => window.__closeRequests === 2, "the second close request");
    assert.equal(await s.invoke("plugin:app|name"), "Velmor");
    assert.ok(xdotool("search", "--onlyvisible", "--name", "Velmor").trim());
  }));

/**
 * Runs `fn(session, pid, home)` against a program of its own whose page
 * saves its session with `lastWords` when it unloads. `window.__lastSave`
 * settles once that save has been answered.
 */
function withLastSave(lastWords, fn) {
  return withApp({}, async ({ session: s }, home) => {
    await s.execute((words) => {
      let saving;
      window.__lastSave = new Promise((started) => (saving = started));
      window.addEventListener("beforeunload", () => {
        saving(window.__VELMOR_IPC__.invoke("save_session", new TextEncoder().encode(words)));
      });
    }, lastWords);
    const pid = programPid(home);
    assert.ok(pid, "the program's process was not found");
    return fn(s, pid, home);
  });
}

const sessionText = (home) => readFileSync(findFile(home.root, "session.json"), "utf8");

test("a confirmed close ends the process only after the page's last save landed", () =>
  withLastSave("last words before closing", async (s, pid, home) => {
    // The page holds the close (as it does for a running backup) until the
    // test lets it go, then ends the window itself.
    await s.execute(() => {
      window.__held = 0;
      window.__VELMOR_IPC__.listen("velmor://close-requested", () => window.__held++);
    });
    // The window manager's own close key, as the user presses it.
    const win = await until(
      () => xdotool("search", "--onlyvisible", "--name", "Velmor").trim().split("\n")[0],
      "the program's window",
    );
    xdotool("windowactivate", "--sync", win);
    xdotool("key", "alt+F4");
    await s.waitFor(() => window.__held === 1, "the close request");
    // Held: still running and answering.
    assert.equal(await s.invoke("plugin:app|name"), "Velmor");
    assert.ok(alive(pid), "the program ended while the page held the close");
    await s.execute(() => {
      window.__VELMOR_IPC__.invoke("plugin:window|destroy");
    });
    await ended(pid, "the program to end");
    assert.equal(sessionText(home), "last words before closing");
  }));

test("without a close listener the window closes at once, still after the last save", () =>
  withLastSave("saved on a plain close", async (s, pid, home) => {
    await s.invoke("plugin:window|close").catch(() => undefined);
    await ended(pid, "the program to end");
    assert.equal(sessionText(home), "saved on a plain close");
  }));

test("a restart ends this copy after the last save and starts the program again", () =>
  withLastSave("saved before the restart", async (s, pid, home) => {
    let again = null;
    try {
      // The copy ends once every call of its page is answered, so the
      // restart's answer is read while a message box holds one open: a
      // session call waiting for that answer would race the copy's exit (the
      // session's reply comes through the copy the answer ends). The answer
      // reaches the page only after its last save's, the order a busy
      // machine can give.
      await s.execute(() => {
        const ipc = window.__VELMOR_IPC__;
        const fetchNow = window.fetch;
        window.fetch = (url, init) => {
          const response = fetchNow(url, init);
          if (!String(url).includes("restart")) return response;
          return response.then((r) => window.__lastSave.then(() => r));
        };
        void ipc.invoke("plugin:dialog|message", { message: "Restarting.", title: "Held open", kind: "info" });
        ipc.invoke("plugin:process|restart").then(
          (v) => (window.__restarted = { ok: v }),
          (e) => (window.__restarted = { error: String(e) }),
        );
      });
      const box = await visibleWindow("Held open");
      await s.waitFor(() => window.__restarted !== undefined, "the restart's answer");
      assert.deepEqual(await s.execute(() => window.__restarted), { ok: null });
      assert.equal(sessionText(home), "saved before the restart");
      assert.ok(alive(pid), "the copy ended while a call of its page was open");
      xdotool("windowactivate", "--sync", box);
      xdotool("key", "Return");
      await ended(pid, "the old copy to end");
      again = await until(() => programPid(home, pid), "the program to start again");
      const args = readFileSync(`/proc/${again}/cmdline`, "utf8").split("\0").filter(Boolean);
      assert.ok(args.includes("--automation"), JSON.stringify(args));
    } finally {
      if (again) {
        process.kill(again, "SIGTERM");
        await ended(again, "the restarted copy to end");
      }
    }
  }));
