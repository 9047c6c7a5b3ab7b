// The e-mail reader in the real window: a message made here with Python's
// own e-mail package, handed over by a second launch, read safely (nothing
// fetched before the user asks), attachments saved through the system's
// save dialog, a note written from it; and an Outlook message made by the
// fixture script, sound and damaged.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { rootReady, saveArtifact, secondLaunch, withApp } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { until } from "../lib/until.mjs";
import { chooseInDialog } from "../lib/desktop.mjs";
import { sampleMsg, withCyclicChain } from "../fixtures/make_msg.mjs";

/** A web server on the loopback that counts what is asked of it. */
async function countingServer() {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    res.writeHead(200, { "content-type": "image/gif" });
    res.end(Buffer.from("R0lGODlhAQABAAAAACw=", "base64"));
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { requests, port: server.address().port, close: () => new Promise((ok) => server.close(ok)) };
}

const PDF = "%PDF-1.4\n% a small test document\n%%EOF\n";
// Large enough to stay encoded in the message until it is saved.
const ARCHIVE_BYTES = 400_000;
const archive = () => Buffer.from(Array.from({ length: ARCHIVE_BYTES }, (_, i) => (i * 7919 + Math.floor(i / 256)) & 255));

function makeEml(path, port) {
  const script = `
import sys
from email.message import EmailMessage
from email.utils import make_msgid
port, out = sys.argv[1], sys.argv[2]
m = EmailMessage()
m["Subject"] = "Quarterly figures and a setup script"
m["From"] = "Anong Srisuk <anong@example.org>"
m["To"] = "Ben Carter <ben@example.com>, chai@example.com"
m["Cc"] = "Dana <dana@example.net>"
m["Date"] = "Tue, 01 Dec 2026 09:30:00 +0700"
m["Message-ID"] = "<q4-2026@example.org>"
m["Authentication-Results"] = "mx.example.net; spf=pass smtp.mailfrom=example.org; dkim=fail header.d=example.org; dmarc=pass"
m.set_content("Plain version")
logo = make_msgid(domain="example.org")
m.add_alternative(f"""<html><head><style>body {{ background: url(http://127.0.0.1:{port}/css-background.gif) }}</style></head>
<body><p>Hello team,</p>
<p><img src="cid:{logo[1:-1]}" alt="Logo"></p>
<p><img src="http://127.0.0.1:{port}/tracker.gif" alt="tracker"></p>
<p><a id="odd" href="https://login.example.com.invalid/reset">www.example.com</a></p>
</body></html>""", subtype="html")
png = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000" "1f15c4890000000d49444154789c6360f8cfc0f01f0005000201e221bc330000000049454e44ae426082")
m.get_payload()[1].add_related(png, "image", "png", cid=logo, filename="logo.png")
m.add_attachment(${JSON.stringify(PDF)}.encode(), maintype="application", subtype="pdf", filename="report.pdf")
m.add_attachment(b"#!/bin/sh\\necho hello\\n", maintype="application", subtype="x-sh", filename="setup.sh")
m.add_attachment(bytes((i * 7919 + i // 256) & 255 for i in range(${ARCHIVE_BYTES})), maintype="application", subtype="octet-stream", filename="archive.dat")
open(out, "wb").write(bytes(m))
`;
  execFileSync("python3", ["-c", script, String(port), path]);
}

const text = (s, sel) => s.execute((q) => document.querySelector(q)?.textContent ?? null, sel);
const clickText = (s, label, scope = "[data-testid=email-view]") =>
  s.execute(
    (q, l) => {
      const b = [...document.querySelectorAll(`${q} button`)].find((x) => x.textContent.trim() === l);
      b?.click();
      return !!b;
    },
    scope,
    label,
  );
const waitStatus = (s, want) => s.waitFor((t) => document.querySelector("[data-testid=status]")?.textContent === t, { what: `the status "${want}"` }, want);

test("an .eml file reads safely, saves its attachments without making them runnable, and becomes a note", async () => {
  const server = await countingServer();
  try {
    await withApp({}, async ({ session: s }, home) => {
      const eml = join(home.root, "figures.eml");
      makeEml(eml, server.port);
      await rootReady(s);
      assert.equal(await secondLaunch(home, [eml]), 0);

      await s.waitFor(() => document.querySelector("[data-tab-pane]:not([hidden]) [data-testid=email-subject]"), { what: "the message head" });
      assert.equal(await text(s, "[data-testid=email-subject]"), "Quarterly figures and a setup script");
      // The head shows first; the checks and attachments once the whole message is read.
      await s.waitFor(() => document.querySelector("[data-tab-pane]:not([hidden]) [data-testid=email-evidence]"), { what: "the whole message" });
      assert.match(await text(s, "[data-testid=email-sender]"), /Anong Srisuk.*anong@example\.org/);
      assert.match(await text(s, "[data-testid=email-date]"), /2026/);
      const chips = await s.execute(() => [...document.querySelectorAll(".email-chip")].map((c) => c.textContent));
      assert.deepEqual(chips, ["Ben Carter", "chai@example.com", "Dana"]);
      assert.match(await text(s, "[data-testid=email-evidence]"), /SPF pass.*DKIM fail.*DMARC pass.*1 check failed/);
      const attachments = await s.execute(() =>
        [...document.querySelectorAll("[data-testid=email-attachment]")].map((a) => [a.querySelector(".email-att-name").textContent, a.querySelector(".email-att-size").textContent, a.classList.contains("danger")]),
      );
      assert.deepEqual(attachments, [["report.pdf", `${PDF.length} B`, false], ["setup.sh", "21 B", true], ["archive.dat", "391 KB", false]]);

      // The body has loaded with its inline picture, and nothing reached the server.
      await s.waitFor(() => {
        const doc = document.querySelector("[data-testid=email-body]")?.contentDocument;
        const guarded = document.querySelector("[data-testid=email-body]")?.dataset.guarded === "true";
        return !!(guarded && doc?.querySelector("img[src^='data:image/png']") && doc.querySelector(".velmor-blocked"));
      }, { what: "the message body" });
      saveArtifact("email-reader.png", await s.screenshot());
      assert.deepEqual(server.requests, []);

      // A link whose words name another site warns before anything opens.
      const [x, y] = await s.execute(() => {
        const frame = document.querySelector("[data-testid=email-body]");
        const box = frame.getBoundingClientRect();
        const link = frame.contentDocument.querySelector("#odd").getBoundingClientRect();
        return [Math.round(box.left + link.left + link.width / 2), Math.round(box.top + link.top + link.height / 2)];
      });
      await s.clickAt(x, y);
      await s.waitFor(() => document.querySelector(".prompt-modal")?.getAttribute("aria-label") === "This link does not go where it says", { what: "the mismatch warning" });
      assert.match(await text(s, ".prompt-detail"), /The text says “www\.example\.com”, but the link goes to login\.example\.com\.invalid/);
      saveArtifact("email-link-warning.png", await s.screenshot());
      await s.execute(() => [...document.querySelectorAll(".prompt-modal button")].find((b) => b.textContent.trim() === "Cancel").click());
      assert.deepEqual(server.requests, []);

      assert.ok(await clickText(s, "Show 1 web image"));
      await s.waitFor(() => document.querySelector(".email-footer")?.textContent.includes("web images on for this email"), { what: "web images on" });
      await until(() => server.requests.includes("/tracker.gif"), { what: "the web picture to be fetched once allowed", ms: 15000 });
      await s.waitFor(() => !!document.querySelector("[data-testid=email-body]")?.contentDocument?.querySelector("img[alt=tracker][src^='data:image/gif']"), { what: "the web picture shown" });

      // Saving: the PDF keeps its bytes; the script warns first; neither can run.
      const pdfOut = join(home.root, "saved-report.pdf");
      await s.execute(() => [...document.querySelectorAll("[data-testid=email-attachment]")][0].querySelector("button:last-child").click());
      await chooseInDialog("^Save$", pdfOut, "email-dialog-stuck.png");
      await waitStatus(s, "Saved saved-report.pdf");
      assert.equal(readFileSync(pdfOut, "latin1").replace(/\r\n/g, "\n"), PDF);
      const shOut = join(home.root, "saved-setup.sh");
      await s.execute(() => [...document.querySelectorAll("[data-testid=email-attachment]")][1].querySelector("button:last-child").click());
      await s.waitFor(() => document.querySelector(".prompt-modal")?.getAttribute("aria-label") === "setup.sh can run programs on this computer", { what: "the warning" });
      await s.execute(() => [...document.querySelectorAll(".prompt-modal button")].find((b) => b.textContent.trim() === "Save anyway").click());
      await chooseInDialog("^Save$", shOut, "email-dialog-stuck.png");
      await waitStatus(s, "Saved saved-setup.sh");
      for (const f of [pdfOut, shOut]) assert.equal(statSync(f).mode & 0o7111, 0, `${f} has no execute or set-id bit`);
      // The large one is decoded only now, and keeps every byte.
      const binOut = join(home.root, "saved-archive.dat");
      await s.execute(() => [...document.querySelectorAll("[data-testid=email-attachment]")][2].querySelector("button:last-child").click());
      await chooseInDialog("^Save$", binOut, "email-dialog-stuck.png");
      await waitStatus(s, "Saved saved-archive.dat");
      assert.ok(readFileSync(binOut).equals(archive()), "the saved archive has the attached bytes");

      // Convert to note: into the message's folder, the picture in assets, nothing remote.
      const note = join(home.root, "figures.md");
      assert.ok(await clickText(s, "Convert to note"));
      await chooseInDialog("^Save$", note, "email-dialog-stuck.png");
      await s.waitFor(() => document.querySelector("[role=tab][aria-selected=true] .tab-name")?.textContent === "figures.md", { what: "the note's tab" });
      const written = readFileSync(note, "utf8");
      const pictures = readdirSync(join(home.root, "assets"));
      assert.equal(pictures.length, 1);
      assert.ok(written.includes(`](assets/${pictures[0]})`), written);
      assert.ok(written.includes("| Original | [figures.eml](<figures.eml>) |"), written);
      assert.ok(written.includes("- archive.dat (391 KB, in the original email)"), written);
      assert.ok(!/127\.0\.0\.1|https?:\/\/(?!login\.example\.com\.invalid)/.test(written), written);
      assert.equal(readFileSync(eml).length > 0, true);
      saveArtifact("email-note.png", await s.screenshot());
    });
  } finally {
    await server.close();
  }
});

test("an Outlook message shows and saves its attachment; a damaged one is refused in time", () =>
  withApp({}, async ({ session: s }, home) => {
    const msg = join(home.root, "figures.msg");
    const broken = join(home.root, "broken.msg");
    writeFileSync(msg, sampleMsg());
    writeFileSync(broken, withCyclicChain(sampleMsg()));
    await rootReady(s);
    assert.equal(await secondLaunch(home, [msg]), 0);
    await s.waitFor(() => !!document.querySelector("[data-tab-pane]:not([hidden]) :is([data-testid=email-subject], [data-testid=email-failed])"), { what: "the message" });
    assert.equal(await text(s, "[data-tab-pane]:not([hidden]) .email-view h1, [data-tab-pane]:not([hidden]) .email-view h2"), "Quarterly figures", await text(s, "[data-tab-pane]:not([hidden])"));
    assert.match(await text(s, "[data-testid=email-sender]"), /Anong Srisuk/);
    assert.match(await text(s, ".email-badge"), /Outlook \.msg/);
    await s.waitFor(() => document.querySelector("[data-testid=email-body]")?.contentDocument?.body?.textContent.includes("สวัสดี"), { what: "the Thai body" });
    saveArtifact("email-msg.png", await s.screenshot());
    const out = join(home.root, "figures-saved.csv");
    await s.execute(() => document.querySelector("[data-testid=email-attachment] button:last-child").click());
    await chooseInDialog("^Save$", out, "email-dialog-stuck.png");
    await waitStatus(s, "Saved figures-saved.csv");
    assert.equal(readFileSync(out, "utf8"), "quarter,total\nQ4,42\n");

    assert.equal(await secondLaunch(home, [broken]), 0);
    await s.waitFor(() => !!document.querySelector("[data-tab-pane]:not([hidden]) [data-testid=email-failed]"), { what: "the refusal", ms: 25000 });
    assert.match(await text(s, "[data-tab-pane]:not([hidden]) [data-testid=email-failed]"), /Could not open this email.*Could not read this Outlook message: a sector chain loops/);
    assert.ok(existsSync(broken));
  }));
