#!/usr/bin/env node
// Whole local files read by the page, in the real window: 1 MB, 12 MB and a
// 27 MB message, each as the page's reader receives it (the bytes in a
// Uint8Array, checked), beside the same bytes served to the same web view by
// a plain HTTP server on the loopback address (the engine's own ceiling).
//
//   bench/bridge/files.sh [--binary PATH]     (runs this under a virtual display)
//
// Everything it makes lives in one private temporary folder, removed at the end.
import { createServer } from "node:http";
import { randomBytes } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { makeHome } from "../../e2e/lib/app.mjs";
import { describeProgram, launchProgram, median, pickProgram } from "../lib/window.mjs";

const RUNS = Number(process.env.RUNS ?? 5);
const MB = 1e6;
const FILES = [
  ["1 MB", 1e6],
  ["12 MB", 12e6],
  ["27 MB message", 27e6],
];

const program = pickProgram();
console.log(`program: ${describeProgram(program)}`);
const work = mkdtempSync(join(tmpdir(), "velmor-files-bench-"));
const home = makeHome();
let server;
let app;
let exitCode = 0;
try {
  // Every byte value, so a read that changed any would show in the check.
  const bodies = new Map();
  for (const [label, bytes] of FILES) {
    const body = randomBytes(bytes);
    writeFileSync(join(work, `${label}.eml`), body);
    bodies.set(label, body);
  }
  const sums = Object.fromEntries([...bodies].map(([label, b]) => [label, b.reduce((s, x) => (s + x) % 65521, 0)]));

  server = createServer((req, res) => {
    const body = bodies.get(decodeURIComponent(req.url.slice(1)));
    if (!body) {
      res.writeHead(200, { "content-type": "text/html" }).end("<!doctype html><title>peer</title><p>peer");
      return;
    }
    res.writeHead(200, { "content-type": "message/rfc822", "content-length": body.length }).end(body);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const peerUrl = `http://127.0.0.1:${server.address().port}/`;

  const measure = async (s, read, args) =>
    s.executeAsync(
      async (read, work, files, sums, runs) => {
        // The page's policy allows no script made from text, so the two reads are named.
        const get =
          read === "bridge"
            ? (work, label) => {
                const ipc = window.__VELMOR_IPC__;
                const path = `${work}/${label}.eml`;
                // A build from before whole-file reads: the reader fetched the file's address.
                if (!ipc.readFile) return fetch(ipc.convertFileSrc(path)).then((r) => r.arrayBuffer()).then((b) => new Uint8Array(b));
                return ipc.readFile(path);
              }
            : (work, label) =>
                fetch(`/${encodeURIComponent(label)}`, { cache: "no-store" })
                  .then((r) => r.arrayBuffer())
                  .then((b) => new Uint8Array(b));
        const sum = (b) => {
          let s = 0;
          for (let i = 0; i < b.length; i++) s = (s + b[i]) % 65521;
          return s;
        };
        const out = {};
        for (const [label, bytes] of files) {
          const t = [];
          const first = await get(work, label);
          if (first.length !== bytes || sum(first) !== sums[label]) throw new Error(`${label}: the bytes differ`);
          for (let i = 0; i < runs; i++) {
            const t0 = performance.now();
            const b = await get(work, label);
            t.push(performance.now() - t0);
            if (b.length !== bytes) throw new Error(`${label}: ${b.length} bytes`);
          }
          out[label] = t;
        }
        return out;
      },
      read,
      ...args,
    );

  app = await launchProgram(home, program);
  const s = app.session;
  await s.setTimeouts({ script: 600000 });
  const ours = await measure(s, "bridge", [work, FILES, sums, RUNS]);
  if (!ours.ok) throw new Error(ours.error);

  await s.driver.get(peerUrl);
  const peer = await measure(s, "loopback", [work, FILES, sums, RUNS]);
  if (!peer.ok) throw new Error(peer.error);

  const rate = (bytes, ms) => bytes / MB / (ms / 1000);
  const figure = (x) => x.toFixed(x < 10 ? 2 : 0);
  console.log(`median of ${RUNS} runs each, after one checked read; MB = 10^6 bytes; load average ${(await import("node:os")).loadavg().map((x) => x.toFixed(2)).join(" ")}`);
  console.log("");
  console.log("file                 program ms   program MB/s   loopback ms   loopback MB/s   program/loopback");
  for (const [label, bytes] of FILES) {
    const o = median(ours.value[label]);
    const t = median(peer.value[label]);
    console.log(
      `${label.padEnd(20)} ${o.toFixed(1).padStart(10)}   ${figure(rate(bytes, o)).padStart(12)}   ${t.toFixed(1).padStart(11)}   ${figure(rate(bytes, t)).padStart(13)}   ${(rate(bytes, o) / rate(bytes, t)).toFixed(2).padStart(16)}`,
    );
  }
  console.log("");
  console.log(`12 MB file: ${rate(12e6, median(ours.value["12 MB"])).toFixed(0)} MB/s (goal: >= 300 MB/s)`);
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
