// What every benchmark in the real window shares: which build it runs (the
// release build when there is one, and it says so), a start that leaves
// nothing behind when it fails, and the program's process id, found by
// process ids alone.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readdirSync, readFileSync, realpathSync } from "node:fs";
import { join } from "node:path";
import { launch, repo } from "../../e2e/lib/app.mjs";

/** The program to measure: --binary or VELMOR_BINARY, else the release build, else the debug build. */
export function pickProgram(argv = process.argv.slice(2)) {
  const i = argv.indexOf("--binary");
  const given = i >= 0 ? argv[i + 1] : process.env.VELMOR_BINARY;
  if (given) return { path: given, build: "given" };
  for (const build of ["release", "debug"]) {
    const path = join(repo, "target", build, "velmor");
    if (existsSync(path)) return { path, build };
  }
  throw new Error("No program binary found: run scripts/build.sh release (or pass --binary PATH).");
}

/** pickProgram, named on the console; a run without a program ends here with status 2. */
export function programOrExit(argv = process.argv.slice(2)) {
  try {
    const program = pickProgram(argv);
    console.log(`program: ${describeProgram(program)}`);
    return program;
  } catch (e) {
    console.error(e.message);
    process.exit(2);
  }
}

export function describeProgram(program) {
  return program.build === "given" ? `${program.path} (given)` : `${program.path} (${program.build} build)`;
}

function stat(pid) {
  try {
    const s = readFileSync(`/proc/${pid}/stat`, "utf8");
    const [state, ppid, pgrp] = s.slice(s.lastIndexOf(")") + 2).split(" ");
    return { state, ppid: Number(ppid), pgrp: Number(pgrp) };
  } catch {
    return null; // gone meanwhile
  }
}

function pids() {
  return readdirSync("/proc").filter((e) => /^\d+$/.test(e)).map(Number);
}

/** Processes this one started that are still alive. */
function ownChildren() {
  return pids().filter((p) => {
    const s = stat(p);
    return s && s.ppid === process.pid && s.state !== "Z";
  });
}

function groupAlive(group) {
  return pids().some((p) => {
    const s = stat(p);
    return s && s.pgrp === group && s.state !== "Z" && s.state !== "X";
  });
}

async function endGroup(group) {
  for (const signal of ["SIGTERM", "SIGKILL"]) {
    try {
      process.kill(-group, signal);
    } catch {
      return; // nobody left in it
    }
    const deadline = Date.now() + 5000;
    while (groupAlive(group) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    if (!groupAlive(group)) return;
  }
}

/**
 * Starts the program as the end-to-end flows do. The WebDriver it starts
 * leads a process group that the program and the web view's helpers join;
 * if the start fails, that group is ended by its id before the error goes on.
 * The answer carries the program's process id.
 */
export async function launchProgram(home, program, args = []) {
  const before = new Set(ownChildren());
  let app;
  try {
    app = await launch(home, { program: program.path, args });
  } catch (e) {
    for (const pid of ownChildren()) {
      if (!before.has(pid)) await endGroup(stat(pid)?.pgrp ?? pid);
    }
    throw e;
  }
  const driver = ownChildren().find((p) => !before.has(p));
  return { ...app, pid: driver ? programIn(stat(driver)?.pgrp ?? driver, program.path) : null };
}

/** The process of the group that runs the program's executable. */
function programIn(group, path) {
  const exe = realpathSync(path);
  for (const p of pids()) {
    if (stat(p)?.pgrp !== group) continue;
    try {
      if (realpathSync(`/proc/${p}/exe`) === exe) return p;
    } catch {
      // gone, or not ours to read
    }
  }
  return null;
}

/** When a process started, in milliseconds since the epoch. */
export function processStartEpochMs(pid) {
  // Field 22 of /proc/PID/stat: start time in clock ticks after boot. The
  // boot time in /proc/stat is whole seconds, which would shift every start by
  // up to one; the process's age against /proc/uptime (hundredths) is closer.
  const s = readFileSync(`/proc/${pid}/stat`, "utf8");
  const ticks = Number(s.slice(s.lastIndexOf(")") + 2).split(" ")[19]);
  const now = Date.now();
  const uptime = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return now - (uptime - ticks / clockTicks()) * 1000;
}

let ticksPerSecond = 0;
function clockTicks() {
  ticksPerSecond ||= Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());
  return ticksPerSecond;
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

/**
 * Records the length of every frame the page draws from now on; the function
 * returned takes the lengths gathered since its last call, and with
 * `{ stop: true }` also ends the recording, whose own frame requests would
 * otherwise keep the page drawing.
 */
export async function recordFrames(session) {
  await session.execute(() => {
    window.__benchFrames = [];
    window.__benchFramesStop = false;
    let last = performance.now();
    const tick = (now) => {
      if (window.__benchFramesStop) return;
      window.__benchFrames.push(now - last);
      last = now;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  return ({ stop = false } = {}) =>
    session.execute((stop) => {
      if (stop) window.__benchFramesStop = true;
      return window.__benchFrames.splice(0);
    }, stop);
}

/** Starts the bare window once: its process start to its first paint, in ms. */
export function minimalWindowStart(path) {
  return new Promise((resolve, reject) => {
    const child = spawn(path, [], { stdio: ["ignore", "pipe", "inherit"] });
    let start = null;
    try {
      start = processStartEpochMs(child.pid);
    } catch (e) {
      child.kill("SIGKILL");
      reject(e);
      return;
    }
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.on("error", reject);
    child.on("exit", () => {
      const m = /first paint epoch ms ([\d.]+)/.exec(out);
      if (m) resolve(Number(m[1]) - start);
      else reject(new Error(`the bare window reported no paint: ${out}`));
    });
  });
}
