// Command round trips and start-up time, measured in the real window.
//   bench/ipc_roundtrip.sh   (runs this under a virtual display)
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { launch, makeHome } from "../e2e/lib/app.mjs";

const ROUNDS = 1000;

function processStartEpochMs(pid) {
  // Field 22 of /proc/PID/stat: start time in clock ticks after boot.
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const ticks = Number(fields[19]);
  const hz = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());
  const btime = Number(/btime (\d+)/.exec(readFileSync("/proc/stat", "utf8"))[1]);
  return btime * 1000 + (ticks / hz) * 1000;
}

const home = makeHome();
const app = await launch(home);
try {
  const s = app.session;
  const r = await s.executeAsync(async (rounds) => {
    const ipc = window.__VELMOR_IPC__;
    for (let i = 0; i < 50; i++) await ipc.invoke("app_platform", {}); // warm up
    // The web view's clock is coarse (about 1 ms), so each sample is the
    // mean of ten calls made one after the other.
    const times = [];
    for (let i = 0; i < rounds / 10; i++) {
      const t0 = performance.now();
      for (let k = 0; k < 10; k++) await ipc.invoke("app_platform", {});
      times.push((performance.now() - t0) / 10);
    }
    times.sort((a, b) => a - b);
    const paint = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint")
      ?? performance.getEntriesByType("paint")[0];
    return {
      median: times[Math.floor(times.length / 2)],
      p99: times[Math.floor(times.length * 0.99)],
      firstPaintEpoch: paint ? performance.timeOrigin + paint.startTime : null,
    };
  }, ROUNDS);
  if (!r.ok) throw new Error(r.error);
  const v = r.value;
  const pid = Number(execFileSync("pgrep", ["-n", "-f", "velmor --automation"]).toString().trim());
  const start = processStartEpochMs(pid);
  console.log(`invoke round trip over ${ROUNDS} calls (samples of 10): median ${v.median.toFixed(3)} ms, p99 ${v.p99.toFixed(3)} ms (goal: median under 1 ms)`);
  if (v.firstPaintEpoch) {
    console.log(`process start to first paint: ${(v.firstPaintEpoch - start).toFixed(0)} ms`);
  } else {
    console.log("process start to first paint: the web view reported no paint entry");
  }
} finally {
  await app.close();
  home.remove();
}
