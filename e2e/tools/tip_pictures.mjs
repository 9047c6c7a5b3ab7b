// Makes the pictures of the tips from the real window: each tip whose
// feature this build has gets a screenshot of the program showing it,
// converted by cwebp (Debian's webp) into web/public/tips/<id>.webp under
// 80 KB. Run under a private display:
//   scripts/with-display.sh node e2e/tools/tip_pictures.mjs
// (build first: the pictures show the front end packed into the executable).
// Names given after the script make only those pictures:
//   scripts/with-display.sh node e2e/tools/tip_pictures.mjs open paste
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { binary, launch, makeHome, repo } from "../lib/app.mjs";
import { startFakeGoogle, useFakeGoogle } from "../lib/fake_google.mjs";
import { openSettings } from "../lib/settings.mjs";

const OUT = join(repo, "web", "public", "tips");
const LIMIT = 80 * 1024;
// The frame of a tip is 16 : 10.
const WIDTH = 960;
const HEIGHT = 600;

const OUTLINE = "outline: 3px solid #e5484d !important; outline-offset: 3px !important; border-radius: 6px;";

const NOTES = {
  welcome: "# Trip notes\n\nThe **train** leaves at 9:40 from platform 3.\n\n- Pack the charger\n- Print the tickets\n- Call Anna about the keys\n\n> Remember: the museum is closed on Mondays.\n",
  tables:
    "# Team rooms\n\n| Name | Role | Room |\n| --- | --- | --- |\n| Anna Berg | Designer | 2.14 |\n| Tom Weller | Developer | 3.02 |\n| Mia Chen | Product owner | 2.08 |\n| Ravi Patel | Tester | 3.11 |\n",
  diagrams: "# Release flow\n\n```mermaid\nflowchart LR\n  A[Write] --> B{Review}\n  B -->|ok| C[Publish]\n  B -->|changes| A\n```\n",
  paste:
    "## Three ways to cut cloud costs\n\n1. **Turn off idle machines** at night and on weekends.\n2. **Buy reserved capacity** for the load that never changes.\n3. **Move old files** to cold storage after 90 days.\n\n| Step | Saving | Effort |\n| --- | --- | --- |\n| Idle machines | 20 % | Low |\n| Reserved capacity | 30 % | Medium |\n| Cold storage | 10 % | Low |\n",
  export: "# Monthly report\n\nSales grew **12%** this month.\n\n1. New customers\n2. Repeat orders\n   1. Online\n   2. In store\n\n> Figures are final as of Friday.\n",
  views: "# Meeting notes\n\nThe **budget** for the spring campaign is approved.\n\n- Anna drafts the brief\n- Tom books the studio\n\n> Next review: the first Monday of March.\n",
  outline:
    "# Handbook\n\n## Getting started\n\nWelcome aboard.\n\n### Your first day\n\nMeet the team.\n\n### Your accounts\n\nAsk IT.\n\n## Working here\n\n### Hours\n\nCore hours are 10 to 4.\n\n### Holidays\n\nTwenty-five days.\n\n## Leaving\n\nReturn the laptop.\n",
  plan: [
    "# Website relaunch",
    "",
    "| # | Task | Start | Days | % | Resource | Phase | Notes |",
    "| --- | --- | --- | --- | --- | --- | --- | --- |",
    "| 1 | Gather content | 2026-12-14 | 4 | 100 | Anna | Plan | |",
    "| 2 | Design pages | | 5 | 60 | Mia | Build | |",
    "| 3 | Build site | | 6 | 20 | Tom | Build | |",
    "| 4 | Test | | 3 | | Ravi | Launch | |",
    "| 5 | Go live | | 1 | | Tom | Launch | |",
    "",
    "```velmor-plan",
    "version: 1",
    "start: 2026-12-14",
    "workdays: [mon, tue, wed, thu, fri]",
    "holidays: []",
    "view: { zoom: day, critical: false }",
    "deps: { 2: [{ on: 1, type: FS, lag: 0 }], 3: [{ on: 2, type: FS, lag: 0 }], 4: [{ on: 3, type: FS, lag: 0 }], 5: [{ on: 4, type: FS, lag: 0 }] }",
    "```",
    "",
  ].join("\n"),
};

/** An e-mail with a picture from the web and two attachments, written by Python's own e-mail package. */
function writeEmail(path) {
  const script = `
import sys
from email.message import EmailMessage
m = EmailMessage()
m["Subject"] = "Photos from the site visit"
m["From"] = "Anna Berg <anna@example.org>"
m["To"] = "Tom Weller <tom@example.com>"
m["Date"] = "Tue, 01 Dec 2026 09:30:00 +0100"
m.set_content("Plain version")
m.add_alternative("""<html><body><p>Hi Tom,</p><p>here are the notes and the floor plan from today's visit.</p>
<p><img src="http://127.0.0.1:9/banner.png" alt="banner"></p><p>Anna</p></body></html>""", subtype="html")
m.add_attachment(b"%PDF-1.4\\n%EOF\\n", maintype="application", subtype="pdf", filename="floor-plan.pdf")
m.add_attachment(b"Room sizes\\n", maintype="text", subtype="plain", filename="notes.txt")
open(sys.argv[1], "wb").write(bytes(m))
`;
  execFileSync("python3", ["-c", script, path]);
}

async function ready(s) {
  await s.waitFor(() => document.querySelector("[data-testid=platform]")?.textContent === "desktop", { what: "the root's readiness" });
  // The launch has closed the welcome tip of the new profile.
  await s.waitFor(() => !document.querySelector('[role=dialog][aria-label="Tips"]'), { what: "no tips over the window" });
}

/** Hands a note to the running program as the desktop does: a second launch that passes it on and exits. */
async function handOver(home, path) {
  const child = spawn(binary, ["--automation", path], { env: { ...process.env, ...home.env }, stdio: "ignore" });
  const code = await new Promise((ok) => child.on("exit", ok));
  if (code !== 0) throw new Error(`the second launch ended with ${code}`);
}

/** Scales the window's picture to the tip frame and converts it, lowering the quality until it fits. */
function toWebp(png, id, anchor = "left") {
  const target = join(OUT, `${id}.webp`);
  // The window's own proportions, cut from the top left to 16 : 10 so nothing is squeezed.
  const header = readFileSync(png);
  const [w, h] = [header.readUInt32BE(16), header.readUInt32BE(20)];
  const crop = w / h > WIDTH / HEIGHT ? [Math.round((h * WIDTH) / HEIGHT), h] : [w, Math.round((w * HEIGHT) / WIDTH)];
  for (const quality of [80, 70, 60, 50, 40]) {
    const x = anchor === "right" ? w - crop[0] : 0;
    execFileSync("cwebp", ["-quiet", "-q", String(quality), "-crop", String(x), "0", String(crop[0]), String(crop[1]), "-resize", String(WIDTH), String(HEIGHT), png, "-o", target]);
    if (statSync(target).size < LIMIT) return { target, quality, bytes: statSync(target).size };
  }
  throw new Error(`${id}.webp stays above 80 KB`);
}

/** `google`: the program talks to the fake Google server, so Drive shows as a build with client values has it. */
/** `anchor` "right": the frame is cut from the window's right edge, for a tip about something there. */
async function picture(id, prepare, { google = false, anchor = "left" } = {}) {
  const home = makeHome();
  const work = mkdtempSync(join(tmpdir(), "velmor-tips-"));
  const fake = google ? await startFakeGoogle() : null;
  if (fake) useFakeGoogle(home, fake);
  let app;
  try {
    app = await launch(home);
    const s = app.session;
    await ready(s);
    if (NOTES[id]) {
      const note = join(work, `${id}.md`);
      writeFileSync(note, NOTES[id]);
      await handOver(home, note);
    }
    await prepare(s, { home, work });
    const png = join(work, `${id}.png`);
    writeFileSync(png, Buffer.from(await s.screenshot(), "base64"));
    const made = toWebp(png, id, anchor);
    console.log(`${id}: ${made.bytes} bytes at quality ${made.quality}`);
  } finally {
    await app?.close();
    await fake?.stop();
    await home.remove();
    rmSync(work, { recursive: true, force: true });
  }
}

const noteShown = (name) => async (s) => {
  await s.waitFor((n) => Array.from(document.querySelectorAll("[role=tab] .tab-name")).some((el) => el.textContent === n), { what: `the tab ${name}` }, name);
  await s.waitFor(() => !!document.querySelector("[data-tab-pane]:not([hidden]) .cm-content"), { what: "the editor" });
};

mkdirSync(OUT, { recursive: true });

const wanted = new Set(process.argv.slice(2));
const run = (id, ...rest) => (wanted.size === 0 || wanted.has(id) ? picture(id, ...rest) : undefined);
/** Outlines what the tip points at, and waits until a frame shows it. */
const outline = (s, css) =>
  s.execute(
    (c, o) => {
      for (const el of document.querySelectorAll(c)) el.style.cssText += o;
      return new Promise((shown) => requestAnimationFrame(() => requestAnimationFrame(() => shown(true))));
    },
    css,
    OUTLINE,
  );

await run("welcome", async (s) => {
  await noteShown("welcome.md")(s);
  // The ribbon's lightbulb, outlined where this build has it.
  await s.execute((css) => {
    const bulb = document.querySelector('button[aria-label="Tips"]');
    if (bulb) bulb.style.cssText += css;
  }, OUTLINE);
});

await run("tables", async (s) => {
  await noteShown("tables.md")(s);
  await s.waitFor(() => !!document.querySelector(".cm-md-tableblock"), { what: "the drawn table" });
});

await run("diagrams", async (s) => {
  await noteShown("diagrams.md")(s);
  await s.waitFor(() => !!document.querySelector(".cm-md-mermaid-box svg"), { what: "the drawn diagram", ms: 30000 });
});

await run("capture", async (s) => {
  await s.waitFor(() => typeof window.__velmorOpenSettings === "function", { what: "the settings opener" });
  await s.execute(() => window.__velmorOpenSettings());
  await s.waitFor(() => !!document.querySelector(".hotkey-button"), { what: "the Quick Capture page" });
  await s.execute((css) => {
    for (const b of document.querySelectorAll(".hotkey-button")) b.style.cssText += css;
  }, OUTLINE);
});

await run(
  "sync",
  async (s) => {
    await openSettings(s, "Sync");
    await s.waitFor(() => document.querySelector('[role=radiogroup][aria-label="Where to sync"] [role=radio]')?.disabled === false, { what: "Google Drive offered" });
    await s.execute((css) => {
      document.querySelector('[role=radiogroup][aria-label="Where to sync"]').style.cssText += css;
    }, OUTLINE);
  },
  { google: true },
);

await run("export", async (s) => {
  await noteShown("export.md")(s);
  await s.execute(() => document.querySelector('button[aria-label="Export"]').click());
  await s.waitFor(() => document.querySelectorAll(".tb-menu [role=menuitem]").length === 4, { what: "the Export menu" });
  await outline(s, 'button[aria-label="Export"]');
});

await run("open", async (s) => {
  await s.waitFor(() => !!document.querySelector(".vault-empty button"), { what: "the sidebar's Open Folder" });
  await outline(s, 'button[aria-label="Open file"], .vault-empty button');
});

await run("paste", async (s) => {
  await noteShown("paste.md")(s);
  await s.waitFor(() => !!document.querySelector(".cm-md-tableblock"), { what: "the drawn table" });
});

await run("views", async (s) => {
  await noteShown("views.md")(s);
  await outline(s, '.segmented[aria-label="Editor mode"]');
}, { anchor: "right" });

await run("outline", async (s) => {
  await noteShown("outline.md")(s);
  await s.execute(() => document.querySelector(".status-outline-toggle").click());
  await s.waitFor(() => document.querySelectorAll(".outline-row").length >= 5, { what: "the outline's rows" });
  await s.waitFor(() => document.querySelectorAll("[data-tab-pane]:not([hidden]) .cm-line.cm-md-h3").length === 4, { what: "the headings drawn" });
  await outline(s, ".status-outline-toggle");
}, { anchor: "right" });

await run("plan", async (s) => {
  await s.waitFor(() => Array.from(document.querySelectorAll("[role=tab] .tab-name")).some((el) => el.textContent === "plan.md"), { what: "the plan's tab" });
  await s.waitFor(() => !!document.querySelector(".plan-task-pane") && !!document.querySelector(".gantt-bar"), { what: "the plan view with its chart" });
});

await run("email", async (s, { home, work }) => {
  const eml = join(work, "site-visit.eml");
  writeEmail(eml);
  await handOver(home, eml);
  await s.waitFor(() => !!document.querySelector("[data-testid=email-view]"), { what: "the e-mail" });
  await s.waitFor(() => Array.from(document.querySelectorAll("[data-testid=email-view] button")).some((b) => /^Show \d+ web image/.test(b.textContent.trim())), { what: "Show web image" });
  await s.execute((o) => {
    for (const b of document.querySelectorAll("[data-testid=email-view] button")) {
      const t = b.textContent.trim();
      if (/^Show \d+ web image/.test(t) || t === "Convert to note") b.style.cssText += o;
    }
    return new Promise((shown) => requestAnimationFrame(() => requestAnimationFrame(() => shown(true))));
  }, OUTLINE);
}, { anchor: "right" });
