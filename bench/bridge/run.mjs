#!/usr/bin/env node
// The bridge between the page and the core, in the real window: answers of
// 1 KB, 1 MB, 12 MB and 50 MB and a 12 MB request, each as the page receives
// it (call made to value parsed), beside the same bytes served to the same
// web view by a plain HTTP server on the loopback address (the engine's own
// ceiling); then a 100,000-file vault listing as the page receives it beside
// `find | sort`, and the read of a 5 MiB note.
//
//   bench/bridge/run.sh [--binary PATH]     (runs this under a virtual display)
//
// Everything it makes lives in one private temporary folder, removed at the end.
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { accessSync, constants, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { makeHome } from "../../e2e/lib/app.mjs";
import { describeProgram, launchProgram, median, pickProgram } from "../lib/window.mjs";

const RUNS = Number(process.env.RUNS ?? 5);
const MB = 1e6;
const ANSWERS = [
  ["1 KB", 1e3],
  ["1 MB", 1e6],
  ["12 MB", 12e6],
  ["50 MB", 50e6],
];
const REQUEST_BYTES = 12e6;
const NOTE_BYTES = 5 * 1024 * 1024;

/** Note text whose answer (the text as a JSON string) is exactly `bytes` long: prose lines. */
function noteWithAnswerOf(bytes) {
  const line = "The river plan for the garden meeting, drafted on a summer day.\n"; // 65 bytes, 66 as JSON
  const lines = Math.floor((bytes - 2) / 66);
  return line.repeat(lines) + "x".repeat(bytes - 2 - lines * 66);
}

const program = pickProgram();
console.log(`program: ${describeProgram(program)}`);
const work = mkdtempSync(join(shmOrTmp(), "velmor-bridge-bench-"));
const home = makeHome();
let server;
let app;
let exitCode = 0;
try {
  // The notes to read, and the bytes the core answers for each.
  const answers = new Map();
  for (const [label, bytes] of ANSWERS) {
    const text = noteWithAnswerOf(bytes);
    writeFileSync(join(work, `${label}.md`), text);
    answers.set(label, Buffer.from(JSON.stringify(text)));
  }
  writeFileSync(join(work, "note-5MiB.md"), noteWithAnswerOf(NOTE_BYTES + 2));
  const request = JSON.stringify({ path: "p".repeat(REQUEST_BYTES - 11) });

  // The vault of the listing: 100,000 files in 5,000 folders.
  const vault = join(work, "vault");
  const kinds = [".md", ".png", ".txt", ".pdf"];
  for (let t = 0; t < 50; t++) {
    for (let s = 0; s < 100; s++) {
      const folder = join(vault, `Area ${t}`, `topic-${s}`);
      mkdirSync(folder, { recursive: true });
      for (let f = 0; f < 20; f++) writeFileSync(join(folder, `Note ${f}${kinds[f % 4]}`), "x");
    }
  }

  // The peer: the same bytes from a plain loopback server.
  server = createServer((req, res) => {
    if (req.method === "POST") {
      let n = 0;
      req.on("data", (c) => (n += c.length));
      req.on("end", () => res.writeHead(200, { "content-type": "application/json" }).end(n > 0 ? "false" : "null"));
      return;
    }
    const label = decodeURIComponent(req.url.slice(1));
    const body = answers.get(label);
    if (!body) {
      res.writeHead(200, { "content-type": "text/html" }).end("<!doctype html><title>peer</title><p>peer");
      return;
    }
    res.writeHead(200, { "content-type": "application/json", "content-length": body.length }).end(body);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const peerUrl = `http://127.0.0.1:${server.address().port}/`;

  app = await launchProgram(home, program);
  const s = app.session;
  await s.setTimeouts({ script: 600000 });

  // Through the bridge: call to parsed value, each size RUNS times after one warm-up.
  const bridge = await s.executeAsync(
    async (work, labels, runs, request) => {
      const ipc = window.__VELMOR_IPC__;
      const out = {};
      const time = async (f) => {
        await f();
        const t = [];
        for (let i = 0; i < runs; i++) {
          const t0 = performance.now();
          await f();
          t.push(performance.now() - t0);
        }
        return t;
      };
      for (const label of labels) {
        out[label] = await time(async () => {
          const v = await ipc.invoke("read_text_file", { path: `${work}/${label}.md` });
          if (typeof v !== "string") throw new Error("unexpected answer");
        });
      }
      const args = JSON.parse(request);
      out.request = await time(() => ipc.invoke("path_is_dir", args));
      out.note = await time(() => ipc.invoke("read_text_file", { path: `${work}/note-5MiB.md` }));
      let files = 0;
      const count = (node) => (node.kind === "folder" ? node.children.reduce((n, c) => n + count(c), 0) : 1);
      out.listing = await time(async () => {
        files = count(await ipc.invoke("vault_list_files", { path: `${work}/vault` }));
      });
      out.files = files;
      return out;
    },
    work,
    ANSWERS.map(([l]) => l),
    RUNS,
    request,
  );
  if (!bridge.ok) throw new Error(bridge.error);

  // The same bytes over loopback HTTP, in the same web view.
  await s.driver.get(peerUrl);
  const peer = await s.executeAsync(
    async (labels, runs, request) => {
      const out = {};
      const time = async (f) => {
        await f();
        const t = [];
        for (let i = 0; i < runs; i++) {
          const t0 = performance.now();
          await f();
          t.push(performance.now() - t0);
        }
        return t;
      };
      for (const label of labels) {
        out[label] = await time(async () => {
          const r = await fetch(`/${encodeURIComponent(label)}`, { method: "GET", cache: "no-store" });
          const v = JSON.parse(await r.text());
          if (typeof v !== "string") throw new Error("unexpected answer");
        });
      }
      out.request = await time(async () => {
        const r = await fetch("/request", { method: "POST", body: request, cache: "no-store" });
        JSON.parse(await r.text());
      });
      return out;
    },
    ANSWERS.map(([l]) => l),
    RUNS,
    request,
  );
  if (!peer.ok) throw new Error(peer.error);

  // The listing's peer: the walk and sort as whole processes, same runs.
  const findSort = [];
  const find = () => execFileSync("sh", ["-c", `find "$1" -printf '%y %p\\n' | LC_ALL=C sort >/dev/null`, "sh", vault]);
  find();
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    find();
    findSort.push(performance.now() - t0);
  }

  const b = bridge.value;
  const p = peer.value;
  const rate = (bytes, ms) => bytes / MB / (ms / 1000);
  const figure = (x) => x.toFixed(x < 10 ? 2 : 0);
  const load = (await import("node:os")).loadavg().map((x) => x.toFixed(2)).join(" ");
  console.log(`median of ${RUNS} runs each, after one warm-up; MB = 10^6 bytes; load average ${load}`);
  console.log("");
  console.log("what                 bridge ms   bridge MB/s   loopback ms   loopback MB/s   bridge/loopback");
  const row = (label, bytes, ours, theirs) => {
    const o = median(ours);
    const t = median(theirs);
    console.log(
      `${label.padEnd(20)} ${o.toFixed(1).padStart(9)}   ${figure(rate(bytes, o)).padStart(11)}   ${t.toFixed(1).padStart(11)}   ${figure(rate(bytes, t)).padStart(13)}   ${(rate(bytes, o) / rate(bytes, t)).toFixed(2).padStart(15)}`,
    );
  };
  for (const [label, bytes] of ANSWERS) row(`answer ${label}`, bytes, b[label], p[label]);
  row("request 12 MB", REQUEST_BYTES, b.request, p.request);
  console.log("");
  const twelve = rate(12e6, median(b["12 MB"]));
  const ceiling = rate(12e6, median(p["12 MB"]));
  console.log(`12 MB answer: ${twelve.toFixed(0)} MB/s, ${(twelve / ceiling).toFixed(2)}x the loopback ceiling (goals: >= 300 MB/s and >= 0.5x)`);
  const listing = median(b.listing);
  const fs = median(findSort);
  console.log(
    `listing of ${b.files} files as the page receives it: ${listing.toFixed(0)} ms; find | sort: ${fs.toFixed(0)} ms; ratio ${(listing / fs).toFixed(2)} (goal <= 1.5)`,
  );
  console.log(`read of a 5 MiB note: ${median(b.note).toFixed(1)} ms (goal < 40 ms)`);
} catch (e) {
  console.error(String(e?.stack ?? e));
  exitCode = 1;
} finally {
  await app?.close();
  home.remove();
  server?.close();
  rmSync(work, { recursive: true, force: true });
}
process.exit(exitCode);


// Memory-backed when the machine has it, so the disk does not decide.
function shmOrTmp() {
  try {
    accessSync("/dev/shm", constants.W_OK);
    return "/dev/shm";
  } catch {
    return tmpdir();
  }
}
