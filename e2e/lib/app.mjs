// Starts the real program under WebKit's WebDriver, with a private home so a
// run never touches the developer's own notes or settings.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import net from "node:net";
import { Session } from "./webdriver.mjs";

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

async function waitForPort(port, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const ok = await new Promise((r) => {
      const c = net.connect(port, "127.0.0.1", () => {
        c.end();
        r(true);
      });
      c.on("error", () => r(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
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

async function groupGone(group, except, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (groupMembers(group, except).length > 0) {
    if (Date.now() > deadline) return false;
    await new Promise((r) => setTimeout(r, 100));
  }
  return true;
}

function signalGroup(group, signal) {
  try {
    process.kill(-group, signal);
  } catch {
    // nobody left in it
  }
}

/** A private home for one test file: data, config and cache folders. */
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), "velmor-e2e-"));
  for (const d of ["data", "config", "cache", "runtime"]) mkdirSync(join(root, d), { recursive: true, mode: 0o700 });
  return {
    root,
    env: {
      XDG_DATA_HOME: join(root, "data"),
      XDG_CONFIG_HOME: join(root, "config"),
      XDG_CACHE_HOME: join(root, "cache"),
      // The graphics stack's shader cache is written by helper processes that
      // can outlive the window by a moment; tests have no use for it.
      MESA_SHADER_CACHE_DISABLE: "true",
      MESA_GLSL_CACHE_DISABLE: "true",
    },
    remove() {
      // The web view's helper processes may still be closing their files.
      // A folder left behind in the temporary directory is not a failure of
      // the program under test, so it is reported and left.
      try {
        rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
      } catch (e) {
        console.warn(`# could not remove test home ${root}: ${e.message}`);
      }
    },
  };
}

/**
 * Starts the program (through a fresh WebKitWebDriver) and opens a session
 * on its main window. `args` are extra program arguments; `program` is the
 * executable (the debug build unless VELMOR_BINARY says otherwise).
 */
export async function launch(home, { args = [], program = binary } = {}) {
  const port = await freePort();
  // Its own process group: the program and the web view's helpers join it,
  // so closing can wait for every one of them and end what lingers.
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: { ...process.env, ...home.env },
    stdio: ["ignore", "inherit", "inherit"],
    detached: true,
  });
  await waitForPort(port, 20000);
  const base = `http://127.0.0.1:${port}`;
  const session = await Session.create(base, {
    "webkitgtk:browserOptions": { binary: program, args: ["--automation", ...args] },
  });
  await session.setTimeouts({ script: 30000 });
  // The page is ready once the bridge object exists and the app has rendered.
  await session.waitFor(() => !!window.__VELMOR_IPC__ && document.readyState === "complete", {
    message: "the page to load",
  });
  return {
    session,
    async close() {
      const group = driver.pid;
      try {
        await withTimeout(session.delete(), 30000, "the session to close");
      } catch (e) {
        console.warn(`# ${e.message}`);
      }
      // The program ends after its last save; give it and its helpers time.
      await groupGone(group, driver.pid, 15000);
      signalGroup(group, "SIGTERM");
      if (!(await groupGone(group, null, 5000))) {
        signalGroup(group, "SIGKILL");
        await groupGone(group, null, 5000);
      }
    },
  };
}

export function saveArtifact(name, base64) {
  mkdirSync(artifacts, { recursive: true });
  const path = join(artifacts, name);
  writeFileSync(path, Buffer.from(base64, "base64"));
  return path;
}

/** A picture of the whole screen, window frame included. */
export function screenCapture(name) {
  mkdirSync(artifacts, { recursive: true });
  const path = join(artifacts, name);
  execFileSync("import", ["-window", "root", path]);
  return path;
}
