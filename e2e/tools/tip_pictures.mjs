// Makes the pictures of the tips from the real window: each tip whose
// feature this build has gets a screenshot of the program showing it,
// converted by cwebp (Debian's webp) into web/public/tips/<id>.webp under
// 80 KB. Run under a private display:
//   scripts/with-display.sh node e2e/tools/tip_pictures.mjs
// (build first: the pictures show the front end packed into the executable).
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
};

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
function toWebp(png, id) {
  const target = join(OUT, `${id}.webp`);
  // The window's own proportions, cut from the top left to 16 : 10 so nothing is squeezed.
  const header = readFileSync(png);
  const [w, h] = [header.readUInt32BE(16), header.readUInt32BE(20)];
  const crop = w / h > WIDTH / HEIGHT ? [Math.round((h * WIDTH) / HEIGHT), h] : [w, Math.round((w * HEIGHT) / WIDTH)];
  for (const quality of [80, 70, 60, 50, 40]) {
    execFileSync("cwebp", ["-quiet", "-q", String(quality), "-crop", "0", "0", String(crop[0]), String(crop[1]), "-resize", String(WIDTH), String(HEIGHT), png, "-o", target]);
    if (statSync(target).size < LIMIT) return { target, quality, bytes: statSync(target).size };
  }
  throw new Error(`${id}.webp stays above 80 KB`);
}

/** `google`: the program talks to the fake Google server, so Drive shows as a build with client values has it. */
async function picture(id, prepare, { google = false } = {}) {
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
    await prepare(s);
    const png = join(work, `${id}.png`);
    writeFileSync(png, Buffer.from(await s.screenshot(), "base64"));
    const made = toWebp(png, id);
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

await picture("welcome", async (s) => {
  await noteShown("welcome.md")(s);
  // The ribbon's lightbulb, outlined where this build has it.
  await s.execute((css) => {
    const bulb = document.querySelector('button[aria-label="Tips"]');
    if (bulb) bulb.style.cssText += css;
  }, OUTLINE);
});

await picture("tables", async (s) => {
  await noteShown("tables.md")(s);
  await s.waitFor(() => !!document.querySelector(".cm-md-tableblock"), { what: "the drawn table" });
});

await picture("diagrams", async (s) => {
  await noteShown("diagrams.md")(s);
  await s.waitFor(() => !!document.querySelector(".cm-md-mermaid-box svg"), { what: "the drawn diagram", ms: 30000 });
});

await picture("capture", async (s) => {
  await s.waitFor(() => typeof window.__velmorOpenSettings === "function", { what: "the settings opener" });
  await s.execute(() => window.__velmorOpenSettings());
  await s.waitFor(() => !!document.querySelector(".hotkey-button"), { what: "the Quick Capture page" });
  await s.execute((css) => {
    for (const b of document.querySelectorAll(".hotkey-button")) b.style.cssText += css;
  }, OUTLINE);
});

await picture(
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
