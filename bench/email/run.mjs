#!/usr/bin/env node
// The e-mail reader on a large message in the real window:
//   - a 25 MB class .eml (a 20 MB attachment, a 1 MB HTML body) handed over
//     by a second launch: hand-over to the message head on screen (goal:
//     0.5 s), to the body shown (goal: 1 s), and the longest gap between
//     frames until each (goal: no gap over 100 ms); a long body is shown by
//     its first piece and the rest follows, so the time until the whole of it
//     is in the frame, and the longest frame until then, are given too;
//     with the steps between (the page told of the file, the reader shown,
//     the reading worker made, its head and whole answers, the whole view
//     and its body frame made) and where the long frames fall among them;
//   - saving the 20 MB attachment: from the save dialog closing to "Saved …";
//   - Convert to note: from the save dialog closing to "Saved …" (goal:
//     under 500 ms).
//
//   scripts/with-display.sh node bench/email/run.mjs [--binary PATH]
//
// The measurements are also written to bench/results/email.json.

import { execFileSync, spawn } from "node:child_process";
import { loadavg } from "node:os";
import { existsSync, mkdirSync, statSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { launch, makeHome, saveArtifact } from "../../e2e/lib/app.mjs";
import { chooseInDialog } from "../../e2e/lib/desktop.mjs";

const repo = resolve(fileURLToPath(new URL(".", import.meta.url)), "../..");
const argv = process.argv.slice(2);
const binary = argv.includes("--binary")
  ? argv[argv.indexOf("--binary") + 1]
  : [join(repo, "target/release/velmor"), join(repo, "target/debug/velmor")].find((p) => existsSync(p));

const home = makeHome();
let app;
function handOver(paths) {
  const child = spawn(binary, ["--automation", ...paths], { env: { ...process.env, ...home.env }, stdio: "ignore" });
  return new Promise((ok) => child.on("exit", ok));
}

// A peer in the same run: the same kind of message with a 20 KB attachment
// and a 10 KB body, whose times are what the hand-over and the reader cost
// whatever the size.
function makeMessage(path, { subject = "Large message", bodyBytes = 1024 * 1024, attachmentBytes = 20 * 1024 * 1024 } = {}) {
  const script = `
import os, sys
from email.message import EmailMessage
m = EmailMessage()
m["Subject"] = sys.argv[2]
m["From"] = "Sender <sender@example.org>"
m["To"] = "reader@example.com"
m["Date"] = "Tue, 01 Dec 2026 09:30:00 +0700"
m.set_content("plain")
para = "<p>" + ("Lorem ipsum dolor sit amet, <b>consectetur</b> adipiscing elit. " * 20) + "</p>\\n"
m.add_alternative("<html><body>" + para * (int(sys.argv[3]) // len(para)) + "</body></html>", subtype="html")
m.add_attachment(os.urandom(int(sys.argv[4])), maintype="application", subtype="octet-stream", filename="data.bin")
open(sys.argv[1], "wb").write(bytes(m))
`;
  execFileSync("python3", ["-c", script, path, subject, String(bodyBytes), String(attachmentBytes)]);
}

/** Hands the message over and times, in the page's clock, its head and its body appearing in the tab it opens, with the longest gap between frames until each. */
async function openMeasured(s, path, subject) {
  await s.execute((want) => {
    const b = (window.__bench = { frames: [], head: null, body: null, complete: null, start: performance.now(), steps: {} });
    // Where the time goes, in the page's clock: the hand-over's event, the
    // file's read through the bridge, the reading worker's start and answers,
    // the reader's first placeholder.
    const step = (name) => (window.__bench.steps[name] ??= performance.now());
    window.__benchStep = step;
    window.__VELMOR_IPC__.listen("open-file-request", () => step("event"));
    if (!window.__benchFetch) {
      const plain = (window.__benchFetch = window.fetch);
      window.fetch = function (url, init) {
        const read = String(url).includes("&call=") && !String(url).includes("?call=");
        if (read) window.__benchStep("readStart");
        else if (String(url).startsWith("velmor-asset:")) window.__benchStep("streamStart");
        const answer = plain.call(this, url, init);
        if (read) answer.then(() => window.__benchStep("readResponse"), () => undefined);
        return answer;
      };
      const Plain = window.Worker;
      window.Worker = class extends Plain {
        constructor(...args) {
          super(...args);
          window.__benchStep("workerMade");
          this.addEventListener("message", (e) => window.__benchStep(e.data && "head" in e.data ? "workerHead" : "workerDone"));
        }
        postMessage(data, ...rest) {
          // A file streamed to the worker: its first piece and its end.
          if (data && "piece" in data) window.__benchStep("firstPiece");
          if (data && "end" in data) window.__benchStep("fileEnd");
          return super.postMessage(data, ...rest);
        }
      };
    }
    let last = performance.now();
    const tick = (t) => {
      b.frames.push([t, t - last]);
      last = t;
      if (!b.complete) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    // A timer that runs late says the page's own thread was busy; a late
    // frame with timers on time points at drawing or the host instead.
    b.stalls = [];
    let lastTick = performance.now();
    const timer = setInterval(() => {
      const t = performance.now();
      if (t - lastTick > 100) b.stalls.push([t, t - lastTick]);
      lastTick = t;
      if (b.complete) clearInterval(timer);
    }, 10);
    const pane = () => document.querySelector("[data-tab-pane]:not([hidden])");
    new MutationObserver((_m, o) => {
      if (pane()?.querySelector(".lazy-pane")) step("lazyPane");
      if (pane()?.querySelector(".email-loading")) step("readerShown");
      if (pane()?.querySelector("[data-testid=email-evidence]")) step("ready");
      if (pane()?.querySelector("[data-testid=email-body]")) step("frameMade");
      if (pane()?.querySelector("[data-testid=email-subject]")?.textContent !== want) return;
      if (!b.head) b.head = performance.now();
      const body = pane().querySelector("[data-testid=email-body]");
      if (!b.body && body?.dataset.guarded === "true") b.body = performance.now();
      // A build that shows the body whole does not mark it at all.
      if (b.body && body?.dataset.complete !== "false") {
        b.inPieces ??= body?.dataset.complete === "true";
        b.complete = performance.now();
        o.disconnect();
      }
    }).observe(document.body, { subtree: true, childList: true, attributes: true });
  }, subject);
  await handOver([path]);
  await s.waitFor(() => !!window.__bench.complete, { what: `the body of ${subject}`, ms: 60000 });
  return s.execute(() => {
    const b = window.__bench;
    const longest = (from, to) => Math.max(0, ...b.frames.filter(([at, gap]) => at - gap >= from - 1 && at <= to + 1).map(([, gap]) => gap));
    const steps = Object.fromEntries(Object.entries(b.steps).sort((x, y) => x[1] - y[1]).map(([k, v]) => [k, Math.round(v - b.start)]));
    const complete = b.complete;
    const spans = (list) => list.filter(([at, gap]) => gap > 100 && at <= complete + 1).map(([at, gap]) => `${Math.round(at - gap - b.start)}+${Math.round(gap)}`);
    const long = spans(b.frames);
    const busy = spans(b.stalls);
    return {
      steps,
      longFrames: long.join(" "),
      pageBusy: busy.join(" "),
      headMs: b.head - b.start,
      bodyMs: b.body - b.start,
      longestFrameToHeadMs: longest(-Infinity, b.head),
      longestFrameToBodyMs: longest(-Infinity, b.body),
      longestFrameHeadToBodyMs: longest(b.head, b.body),
      completeMs: complete - b.start,
      inPieces: b.inPieces && b.complete > b.body,
      longestFrameToCompleteMs: longest(-Infinity, complete),
    };
  });
}

const verdict = (value, goal) => (value === null ? "unknown" : value <= goal ? "met" : "missed");

try {
  const eml = join(home.root, "large.eml");
  makeMessage(eml);
  const small = join(home.root, "small.eml");
  makeMessage(small, { subject: "Small message", bodyBytes: 10 * 1024, attachmentBytes: 20 * 1024 });
  const size = statSync(eml).size;
  app = await launch(home, { program: binary });
  const s = app.session;
  await s.setTimeouts({ script: 120000 });
  await s.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", { what: "readiness" });

  const peer = await openMeasured(s, small, "Small message");
  const open = await openMeasured(s, eml, "Large message");
  console.log(`opening: ${JSON.stringify({ peer, open })}`);

  // Saving the 20 MB attachment, decoded only now: the dialog's closing to "Saved …", and every byte kept.
  const dataOut = join(home.root, "large-data.bin");
  await s.execute(() => {
    window.__save = { focus: null, saved: null };
    window.addEventListener("focus", () => (window.__save.focus ??= performance.now()), { once: true });
    new MutationObserver((_m, o) => {
      if (document.querySelector("[data-testid=status]")?.textContent.startsWith("Saved large-data.bin")) {
        window.__save.saved = performance.now();
        o.disconnect();
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
    const att = [...document.querySelectorAll("[data-tab-pane]:not([hidden]) [data-testid=email-attachment]")].find((a) => a.textContent.includes("data.bin"));
    [...att.querySelectorAll("button")].find((b) => b.textContent.trim() === "Save…").click();
  });
  // A ".bin" file is one Linux may run: the reader warns first.
  await s.waitFor(() => !!document.querySelector(".prompt-modal"), { what: "the warning" });
  await s.execute(() => [...document.querySelectorAll(".prompt-modal button")].find((b) => b.textContent.trim() === "Save anyway").click());
  await chooseInDialog("^Save$", dataOut, "bench-email-save-stuck.png").catch(async (e) => {
    console.log(`status: ${await s.execute(() => document.querySelector("[data-testid=status]")?.textContent)}`);
    saveArtifact("bench-email-save.png", await s.screenshot());
    throw e;
  });
  await s.waitFor(() => !!window.__save.saved, { what: "the attachment saved", ms: 60000 });
  const saveMs = await s.execute(() => (window.__save.focus === null ? null : window.__save.saved - window.__save.focus));
  const same = execFileSync("python3", ["-c", "import email, sys; m = email.message_from_binary_file(open(sys.argv[1], 'rb')); print([p.get_payload(decode=True) for p in m.walk() if p.get_filename() == 'data.bin'][0] == open(sys.argv[2], 'rb').read())", eml, dataOut]).toString().trim();
  if (same !== "True") throw new Error("the saved attachment differs from the one in the message");

  // Convert to note: the dialog's closing gives the window its focus back.
  await s.execute(() => {
    window.__convert = { focus: null, saved: null };
    window.addEventListener("focus", () => (window.__convert.focus ??= performance.now()), { once: true });
    new MutationObserver((_m, o) => {
      if (document.querySelector("[data-testid=status]")?.textContent.startsWith("Saved large.md")) {
        window.__convert.saved = performance.now();
        o.disconnect();
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
    [...document.querySelectorAll("[data-tab-pane]:not([hidden]) [data-testid=email-view] button")].find((b) => b.textContent.trim() === "Convert to note").click();
  });
  await chooseInDialog("^Save$", join(home.root, "large.md"), "bench-email-dialog-stuck.png");
  await s.waitFor(() => !!window.__convert.saved, { what: "the note", ms: 60000 });
  const convertMs = await s.execute(() => (window.__convert.focus === null ? null : window.__convert.saved - window.__convert.focus));

  const goals = { headMs: 500, bodyMs: 1000, longestFrameMs: 100, convertMs: 500 };
  const load = loadavg().map((l) => l.toFixed(2));
  const result = { messageBytes: size, ...open, saveAttachmentMs: saveMs, convertMs, goals, loadAverage: load, peer: { messageBytes: statSync(small).size, ...peer } };
  mkdirSync(join(repo, "bench/results"), { recursive: true });
  writeFileSync(join(repo, "bench/results/email.json"), JSON.stringify(result, null, 2) + "\n");
  console.log(`message: ${(size / 1048576).toFixed(1)} MB; load average ${load.join(" ")}`);
  console.log(`hand-over to the head: ${open.headMs.toFixed(0)} ms (goal ${goals.headMs} ms, ${verdict(open.headMs, goals.headMs)}); longest frame meanwhile ${open.longestFrameToHeadMs.toFixed(1)} ms (goal ${goals.longestFrameMs} ms, ${verdict(open.longestFrameToHeadMs, goals.longestFrameMs)})`);
  console.log(`to the body shown: ${open.bodyMs.toFixed(0)} ms (goal ${goals.bodyMs} ms, ${verdict(open.bodyMs, goals.bodyMs)}); longest frame meanwhile ${open.longestFrameToBodyMs.toFixed(1)} ms (goal ${goals.longestFrameMs} ms, ${verdict(open.longestFrameToBodyMs, goals.longestFrameMs)}), ${open.longestFrameHeadToBodyMs.toFixed(1)} ms after the head`);
  const stepLine = (m) => Object.entries(m.steps).map(([k, v]) => `${k} ${v}`).join(", ");
  console.log(
    open.inPieces
      ? `the whole body in the frame: ${open.completeMs.toFixed(0)} ms; longest frame meanwhile ${open.longestFrameToCompleteMs.toFixed(1)} ms (goal ${goals.longestFrameMs} ms, ${verdict(open.longestFrameToCompleteMs, goals.longestFrameMs)})`
      : "the whole body came with the first frame of it",
  );
  console.log(`steps of the large message (ms after the hand-over began): ${stepLine(open)}; frames over 100 ms (start+length): ${open.longFrames || "none"}; the page's thread busy over 100 ms: ${open.pageBusy || "never"}`);
  console.log(`peer, a ${(statSync(small).size / 1024).toFixed(0)} KB message the same way: head ${peer.headMs.toFixed(0)} ms, body ${peer.bodyMs.toFixed(0)} ms, longest frame ${peer.longestFrameToBodyMs.toFixed(1)} ms; large/peer: head ${(open.headMs / peer.headMs).toFixed(2)}×, body ${(open.bodyMs / peer.bodyMs).toFixed(2)}×`);
  console.log(`saving the 20 MB attachment, dialog closed to "Saved": ${saveMs === null ? "unknown" : saveMs.toFixed(0) + " ms"} (its bytes checked against the message)`);
  console.log(`Convert to note, dialog closed to "Saved": ${convertMs === null ? "unknown" : convertMs.toFixed(0) + " ms"} (goal ${goals.convertMs} ms, ${verdict(convertMs, goals.convertMs)})`);
} finally {
  await app?.close();
  await home.remove();
}
