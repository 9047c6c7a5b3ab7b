// Starts the real program under WebKit's WebDriver, with a private home so a
// run never touches the developer's own notes or settings.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, readlinkSync, realpathSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import net from "node:net";
import assert from "node:assert/strict";
import { GiveUp, until, within } from "./until.mjs";
import { Session } from "./webdriver.mjs";
import { test } from "./order.mjs";

export const repo = resolve(import.meta.dirname, "..", "..");
export const binary = process.env.VELMOR_BINARY ?? join(repo, "target", "debug", "velmor");
export const artifacts = join(repo, "e2e", "artifacts");

function freePort() {
  return new Promise((ok, fail) => {
    const s = net.createServer();
    s.unref();
    s.on("error", fail);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

function listening(port) {
  return new Promise((answer) => {
    const c = net.connect(port, "127.0.0.1", () => {
      c.end();
      answer(true);
    });
    c.on("error", () => answer(false));
  });
}

/** Live (not zombie) processes of a process group, but `except`. */
function groupMembers(group, except) {
  const members = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === except) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue; // gone meanwhile
    }
    // After the command name: state, parent, process group.
    const [state, , pgrp] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (Number(pgrp) === group && state !== "Z" && state !== "X") members.push(Number(entry));
  }
  return members;
}

/** Whether the group (but `except`) emptied within `ms`. */
async function groupGone(group, except, ms) {
  try {
    await until(() => groupMembers(group, except).length === 0, { what: `process group ${group} to end`, ms });
    return true;
  } catch {
    return false;
  }
}

function signalGroup(group, signal) {
  try {
    process.kill(-group, signal);
  } catch {
    // nobody left in it
  }
}

const shaderCache = join(tmpdir(), `velmor-e2e-shaders-${process.getuid()}`);

/**
 * A private home for one program: data, config and cache folders. With
 * `typedPaths` the system's file chooser in it opens on its location field,
 * so a flow can type the path it chooses.
 */
export function makeHome({ typedPaths = false } = {}) {
  const root = mkdtempSync(join(tmpdir(), "velmor-e2e-"));
  for (const d of ["data", "config", "cache", "runtime"]) mkdirSync(join(root, d), { recursive: true, mode: 0o700 });
  const env = {
    XDG_DATA_HOME: join(root, "data"),
    XDG_CONFIG_HOME: join(root, "config"),
    XDG_CACHE_HOME: join(root, "cache"),
    // Outside the home: the helper processes that write it can outlive the
    // window by a moment. Shared by every program the flows start, as a
    // user's is by every start: compiling the same shaders at each start
    // was a third of it on a small machine.
    MESA_SHADER_CACHE_DIR: shaderCache,
  };
  if (typedPaths) {
    // The desktop settings are then read from a file in the home.
    const settings = join(env.XDG_CONFIG_HOME, "glib-2.0", "settings");
    mkdirSync(settings, { recursive: true });
    writeFileSync(join(settings, "keyfile"), "[org/gtk/settings/file-chooser]\nlocation-mode='filename-entry'\n");
    env.GSETTINGS_BACKEND = "keyfile";
  }
  return {
    root,
    env,
    /**
     * Removes the home. Called once the program's process group is gone, so
     * nothing should still write here: the first try is synchronous, and is
     * all a caller that does not wait gets. A folder that will not go (a
     * helper closing its files late) is asked again until the deadline; one
     * left behind in the temporary directory is not a failure of the
     * program under test, so it is reported and left.
     */
    remove() {
      const rm = () => (rmSync(root, { recursive: true, force: true }), true);
      try {
        rm();
        return Promise.resolve();
      } catch {
        return until(rm, { what: `the test home ${root} to be removed`, ms: 5000 }).then(
          () => undefined,
          (e) => console.warn(`# could not remove test home: ${e.message}`),
        );
      }
    },
  };
}

/**
 * Whether a window manager has announced itself on the display: the window
 * is maximized and stacked by it, so a program started before it would open
 * differently.
 */
function windowManagerRunning() {
  try {
    return /window id # 0x[0-9a-f]+/.test(
      execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }),
    );
  } catch {
    return false;
  }
}

/**
 * Ends a launch: the session first (the program then closes as a user's
 * close would, after its last save), then whatever of the group lingers.
 */
async function endLaunch(driver, session) {
  const group = driver.pid;
  if (session) {
    try {
      await within(session.delete(), 30000, "the session to close");
    } catch (e) {
      console.warn(`# ${e.message}`);
    }
    // The program ends after its last save; give it and its helpers time.
    await groupGone(group, driver.pid, 15000);
  }
  signalGroup(group, "SIGTERM");
  if (!(await groupGone(group, null, 5000))) {
    signalGroup(group, "SIGKILL");
    await groupGone(group, null, 5000);
  }
}

/**
 * Starts the program (through a fresh WebKitWebDriver) and opens a session
 * on its main window. `args` are extra program arguments; `program` is the
 * executable (the debug build unless VELMOR_BINARY says otherwise). A launch
 * that fails half-way ends what it started.
 */
export async function launch(home, { args = [], program = binary, keepTips = false } = {}) {
  await until(windowManagerRunning, "a window manager on the display");
  const port = await freePort();
  // Its own process group: the program and the web view's helpers join it,
  // so closing can wait for every one of them and end what lingers.
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: { ...process.env, ...home.env },
    stdio: ["ignore", "inherit", "inherit"],
    detached: true,
  });
  let session = null;
  try {
    await until(() => listening(port), { what: `WebKitWebDriver to listen on ${port}`, ms: 20000 });
    session = await Session.create(`http://127.0.0.1:${port}`, {
      "webkitgtk:browserOptions": { binary: program, args: ["--automation", ...args] },
    });
    await session.setTimeouts({ script: 30000 });
    // The page is ready once the bridge object exists and the app has rendered.
    await session.waitFor(() => !!window.__VELMOR_IPC__ && document.readyState === "complete", "the page to load");
    if (!keepTips) await closeFirstTip(session, !home.started);
    home.started = true;
  } catch (e) {
    await endLaunch(driver, session);
    throw e;
  }
  let closed = null;
  return {
    session,
    /** Ends the program and its helpers; later calls wait for the first. */
    close() {
      closed ??= endLaunch(driver, session);
      return closed;
    },
  };
}

/**
 * A new profile opens on the welcome tip, a modal over the window; flows not
 * about the tips start without it (`keepTips` keeps it). Only a home's first
 * start shows it: later starts find this version's tip seen. Its dialog is
 * loaded when the start has decided on it, which on a busy machine can be a
 * while after the decision, so a first start waits for the dialog itself,
 * and every start for it to be gone: a pointer's click on the window would
 * land on it. A page that never decides (no desktop root) is left as it is.
 */
async function closeFirstTip(session, firstStart) {
  try {
    await session.waitFor(() => localStorage.getItem("velmor.tips.lastVersion") !== null, { what: "the start's tips decision", ms: 10000 });
  } catch {
    return;
  }
  const close = () => {
    const button = document.querySelector('[role=dialog][aria-label="Tips"] [aria-label="Close"]');
    button?.click();
    return !!button;
  };
  if (firstStart) {
    try {
      await session.waitFor(close, { what: "the first start's tip", ms: 15000 });
    } catch (e) {
      console.warn(`# ${e.message}`);
    }
  } else {
    await session.executeAsync(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok(true)))));
    await session.execute(close);
  }
  await session.waitFor(() => !document.querySelector('[role=dialog][aria-label="Tips"]'), { what: "the tip to close" });
}

/** Waits until the page's root has rendered and knows it runs in the desktop shell. */
export function rootReady(session) {
  return session.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", { what: "the root's readiness" });
}

/**
 * Runs one flow against a program of its own: launches it in `home` (a new
 * private home unless given; a given one is kept for a later launch), calls
 * `fn(app, home)`, and always closes the program and removes a home it made.
 * `options.args`, `options.program` and `options.keepTips` go to `launch`;
 * with `options.ready` the flow starts once the root is ready.
 */
export async function withApp(options, fn) {
  const { home: given, ready = false, ...launchOptions } = options ?? {};
  const home = given ?? makeHome();
  try {
    const app = await launch(home, launchOptions);
    try {
      if (ready) await rootReady(app.session);
      return await fn(app, home);
    } finally {
      await app.close();
    }
  } finally {
    if (!given) await home.remove();
  }
}

/**
 * Runs one flow in a private home of its own in which it may start the
 * program more than once, as a user restarts it: `fn(program)` gets
 * `program.home` and `program.start()`, which ends the running copy (as a
 * user's close would, after its last save), starts another in the same home
 * and resolves to its session once the root is ready. The program is closed
 * and the home removed however the flow ends; a flow that fails with a
 * window open leaves a picture of it as `options.failureShot`, when given.
 * `options.home` goes to `makeHome`, the rest to `launch`.
 */
export async function withHome(options, fn) {
  const { home: homeOptions, failureShot, ...launchOptions } = options ?? {};
  const home = makeHome(homeOptions);
  let app = null;
  const program = {
    home,
    /** The running copy, or null. */
    get app() {
      return app;
    },
    async start(more = {}) {
      const running = app;
      app = null;
      await running?.close();
      app = await launch(home, { ...launchOptions, ...more });
      await rootReady(app.session);
      return app.session;
    },
    /** Ends the running copy, if any. */
    async stop() {
      const running = app;
      app = null;
      await running?.close();
    },
  };
  try {
    return await fn(program);
  } catch (e) {
    if (failureShot && app) {
      try {
        saveArtifact(failureShot, await app.session.screenshot());
      } catch {
        // no window left to picture
      }
    }
    throw e;
  } finally {
    await program.stop();
    await home.remove();
  }
}

/**
 * For a file whose helpers act on the running flow: answers `flow` and
 * `current`. `flow(name, fn)` declares a flow that runs in a home of its own
 * (`withHome`); while it runs, `current.program` is its program and
 * `current.folder` a new folder for its files, outside the home (a path typed
 * into the file chooser then does not begin as every home's does), removed
 * after it. A flow that fails leaves a picture of its window, named after
 * `prefix` and the flow.
 */
export function flowsWithFolder(prefix) {
  const current = { program: null, folder: null };
  const flow = (name, fn) =>
    test(name, () =>
      withHome({ failureShot: `${prefix}-failed-${name.replace(/[^a-z]+/gi, "-").slice(0, 40)}.png` }, async (program) => {
        current.program = program;
        current.folder = mkdtempSync(join(tmpdir(), `velmor-${prefix}-`));
        try {
          return await fn();
        } finally {
          rmSync(current.folder, { recursive: true, force: true });
          current.program = current.folder = null;
        }
      }),
    );
  return { flow, current };
}

/**
 * A second launch of the program in `home` with `args` (a relative path is
 * taken from the home's folder), as the desktop starts it for a file or
 * link; it hands them to the running copy and exits. Resolves to its exit
 * status.
 */
export function secondLaunch(home, args) {
  const child = spawn(binary, ["--automation", ...args], { cwd: home.root, env: { ...process.env, ...home.env }, stdio: "ignore" });
  const exited = new Promise((ok, fail) => {
    child.on("error", fail);
    child.on("exit", (code, signal) => ok(code ?? signal));
  });
  return within(exited, 20000, "the second launch to hand over and exit").catch((e) => {
    child.kill("SIGKILL");
    throw e;
  });
}

/** Hands files to the running program of `home` as the desktop does: a second launch that passes them on and exits. */
export async function handOver(home, ...paths) {
  assert.equal(await secondLaunch(home, paths), 0, "the second launch hands over and exits");
}

/**
 * Starts one of the flows' helper programs (e2e/lib/NAME, another program on
 * the same display). A helper reports what it has done as lines on its
 * output ("ready", ...), so a flow waits for those instead of guessing.
 */
export function startHelper(name, args = []) {
  const child = spawn("/usr/bin/python3", [join(repo, "e2e", "lib", name), ...args.map(String)], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const lines = [];
  let partial = "";
  let ended = null;
  const gone = new Promise((resolve) => {
    child.on("error", (e) => resolve((ended = e.message)));
    child.on("exit", (code, signal) => resolve((ended = `exit ${code ?? signal}`)));
  });
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => {
    const parts = (partial + chunk).split("\n");
    partial = parts.pop();
    lines.push(...parts);
  });
  return {
    lines,
    /** Waits until the helper has said a line starting with `prefix` `times` times; resolves to the last one. */
    said(prefix, times = 1) {
      return until(
        () => {
          const seen = lines.filter((l) => l.startsWith(prefix));
          if (seen.length >= times) return seen[times - 1];
          if (ended) throw new GiveUp(`${name} ended (${ended}) after saying ${JSON.stringify(lines)}`);
          return false;
        },
        `${name} to say "${prefix}" (${times})`,
      );
    },
    /** Ends the helper and waits until it is gone. */
    async stop() {
      if (!ended) child.kill();
      await within(gone, 5000, `${name} to end`);
    },
  };
}

/**
 * Runs `fn` while another program owns the clipboard with `what`: ["text",
 * TEXT], ["html", FILE] or ["picture"] (clipboard_owner.py).
 */
export async function withClipboard(what, fn) {
  const owner = startHelper("clipboard_owner.py", what);
  try {
    await owner.said("ready");
    return await fn();
  } finally {
    await owner.stop();
  }
}

/** Where a flow's artifact `name` goes; the folder is made on first use, as a clean clone has none. */
export function artifactPath(name) {
  mkdirSync(artifacts, { recursive: true });
  return join(artifacts, name);
}

export function saveArtifact(name, base64) {
  const path = artifactPath(name);
  writeFileSync(path, Buffer.from(base64, "base64"));
  return path;
}

/** A picture of the whole screen, window frame included. */
export function screenCapture(name) {
  const path = artifactPath(name);
  execFileSync("import", ["-window", "root", path]);
  return path;
}

/** Whether process `pid` still runs (a zombie has ended). */
export function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return !["Z", "X"].includes(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[0]);
  } catch {
    return false;
  }
}

/**
 * The running program of `home`: its executable, started with that home. A second launch that hands its work to the
 * first can be left out by its pid.
 */
export function programPid(home, except = null) {
  const exe = realpathSync(binary);
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === except) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== exe || !alive(entry)) continue;
      const env = readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
      if (env.includes(`XDG_DATA_HOME=${home.env.XDG_DATA_HOME}`)) return Number(entry);
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return null;
}
