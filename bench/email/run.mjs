#!/usr/bin/env node
// The e-mail reader on a large message in the real window:
//   - a 25 MB class .eml (a 20 MB attachment, a 1 MB HTML body) handed over
//     by a second launch: hand-over to the message head on screen (goal:
//     under 1 s) and the longest gap between frames meanwhile (goal: no gap
//     over 100 ms), and the longest gap until the body is shown as well;
//   - Convert to note: from the save dialog closing to "Saved …" (goal:
//     under 500 ms).
//
//   scripts/with-display.sh node bench/email/run.mjs [--binary PATH]
//
// The measurements are also written to bench/results/email.json.

import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, statSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { launch, makeHome } from "../../e2e/lib/app.mjs";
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

function makeMessage(path) {
  const script = `
import os, sys
from email.message import EmailMessage
m = EmailMessage()
m["Subject"] = "Large message"
m["From"] = "Sender <sender@example.org>"
m["To"] = "reader@example.com"
m["Date"] = "Tue, 01 Dec 2026 09:30:00 +0700"
m.set_content("plain")
para = "<p>" + ("Lorem ipsum dolor sit amet, <b>consectetur</b> adipiscing elit. " * 20) + "</p>\\n"
m.add_alternative("<html><body>" + para * (1024 * 1024 // len(para)) + "</body></html>", subtype="html")
m.add_attachment(os.urandom(20 * 1024 * 1024), maintype="application", subtype="octet-stream", filename="data.bin")
open(sys.argv[1], "wb").write(bytes(m))
`;
  execFileSync("python3", ["-c", script, path]);
}

const verdict = (value, goal) => (value === null ? "unknown" : value <= goal ? "met" : "missed");

try {
  const eml = join(home.root, "large.eml");
  makeMessage(eml);
  const size = statSync(eml).size;
  app = await launch(home, { program: binary });
  const s = app.session;
  await s.setTimeouts({ script: 120000 });
  await s.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", { what: "readiness" });

  // Frames and the moments the head and the body appear, all in the page's clock.
  await s.execute(() => {
    const b = (window.__bench = { frames: [], head: null, body: null, start: performance.now() });
    let last = performance.now();
    const tick = (t) => {
      b.frames.push([t, t - last]);
      last = t;
      if (!b.body) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    new MutationObserver((_m, o) => {
      if (!b.head && document.querySelector("[data-tab-pane]:not([hidden]) [data-testid=email-subject]")) b.head = performance.now();
      if (!b.body && document.querySelector("[data-testid=email-body]")?.dataset.guarded === "true") {
        b.body = performance.now();
        o.disconnect();
      }
    }).observe(document.body, { subtree: true, childList: true, attributes: true });
  });
  await handOver([eml]);
  await s.waitFor(() => !!window.__bench.body, { what: "the message body", ms: 60000 });
  const open = await s.execute(() => {
    const b = window.__bench;
    const until = (t) => Math.max(0, ...b.frames.filter(([at]) => at <= t + 1).map(([, gap]) => gap));
    return { headMs: b.head - b.start, bodyMs: b.body - b.start, longestFrameToHeadMs: until(b.head), longestFrameToBodyMs: until(b.body) };
  });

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
    [...document.querySelectorAll("[data-testid=email-view] button")].find((b) => b.textContent.trim() === "Convert to note").click();
  });
  await chooseInDialog("^Save$", join(home.root, "large.md"), "bench-email-dialog-stuck.png");
  await s.waitFor(() => !!window.__convert.saved, { what: "the note", ms: 60000 });
  const convertMs = await s.execute(() => (window.__convert.focus === null ? null : window.__convert.saved - window.__convert.focus));

  const result = { messageBytes: size, ...open, convertMs, goals: { headMs: 1000, longestFrameMs: 100, convertMs: 500 } };
  mkdirSync(join(repo, "bench/results"), { recursive: true });
  writeFileSync(join(repo, "bench/results/email.json"), JSON.stringify(result, null, 2) + "\n");
  console.log(`message: ${(size / 1048576).toFixed(1)} MB`);
  console.log(`hand-over to the head: ${open.headMs.toFixed(0)} ms (goal 1000 ms, ${verdict(open.headMs, 1000)}); longest frame meanwhile ${open.longestFrameToHeadMs.toFixed(1)} ms (goal 100 ms, ${verdict(open.longestFrameToHeadMs, 100)})`);
  console.log(`to the body shown: ${open.bodyMs.toFixed(0)} ms; longest frame meanwhile ${open.longestFrameToBodyMs.toFixed(1)} ms`);
  console.log(`Convert to note, dialog closed to "Saved": ${convertMs === null ? "unknown" : convertMs.toFixed(0) + " ms"} (goal 500 ms, ${verdict(convertMs, 500)})`);
} finally {
  await app?.close();
  await home.remove();
}
