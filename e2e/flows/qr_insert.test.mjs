// QR codes inserted into a saved note in the real window land in its assets
// folder as PNG files that another program (zbarimg) reads back exactly.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { handOver, makeHome, rootReady, saveArtifact, withApp } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { until } from "../lib/until.mjs";

const readCode = (png) => execFileSync("zbarimg", ["--raw", "-q", png], { encoding: "utf8" }).replace(/\n$/, "");

async function clickButton(s, text) {
  await s.waitFor((t) => Array.from(document.querySelectorAll("button")).some((b) => b.textContent.trim() === t && !b.disabled), { what: `the button "${text}"` }, text);
  await s.execute((t) => Array.from(document.querySelectorAll("button")).find((b) => b.textContent.trim() === t).click(), text);
}

async function insertCode(s, fill, file) {
  await s.execute(() => window.__velmorOpenQr());
  await s.waitFor(() => !!document.querySelector(".qr-dialog"), { what: "the QR dialog" });
  await fill();
  await s.waitFor(() => !!document.querySelector("[data-testid=qr-preview]"), { what: "the code's preview" });
  saveArtifact(`qr-dialog-${file}.png`, await s.screenshot());
  await clickButton(s, "Insert into note");
  await s.waitFor(() => document.querySelector("[data-testid=status]")?.textContent === "Inserted QR code into ./assets", { what: "the inserted status" });
}

test("QR codes inserted into a saved note are PNGs in its assets that read back exactly", async () => {
  const home = makeHome();
  const note = join(home.root, "note.md");
  writeFileSync(note, "# Codes\n\n");
  try {
    await withApp({ home }, async (app) => {
      const s = app.session;
      await rootReady(s);
      await handOver(home, note);
      await s.waitFor(() => document.title.startsWith("note.md") && !!window.__velmorEditor?.(), { what: "the note in its editor" });
      await s.execute(() => window.__velmorEditor().focusLine(3));

      await insertCode(
        s,
        async () => {
          const field = await s.find(".qr-dialog input");
          await s.type(field, "Hello, World!");
        },
        "text",
      );
      const hello = join(home.root, "assets", "qr-hello-world.png");
      await until(() => existsSync(hello), "assets/qr-hello-world.png");
      assert.equal(readCode(hello), "Hello, World!");

      await insertCode(
        s,
        async () => {
          await s.execute(() => Array.from(document.querySelectorAll("[role=tab]")).find((t) => t.textContent === "PromptPay").click());
          const [id, amount] = await s.driver.findElements({ css: ".qr-dialog input" });
          await id.clear();
          await s.type(id, "089-999-9999");
          await s.type(amount, "1250");
        },
        "promptpay",
      );
      const pay = join(home.root, "assets", "qr-promptpay-0899999999.png");
      await until(() => existsSync(pay), "assets/qr-promptpay-0899999999.png");
      assert.equal(readCode(pay), "00020101021229370016A000000677010111011300668999999995802TH530376454071250.0063047FC1");

      saveArtifact("qr-inserted.png", await s.screenshot());
      // The source mode shows the references as written.
      await s.execute(() => window.__velmorSetMode("source"));
      const text = await until(
        () => s.execute(() => {
          const t = document.querySelector("[data-tab-pane]:not([hidden]) .cm-content")?.textContent ?? "";
          return t.includes("assets/qr-promptpay") ? t : null;
        }),
        "the references in the source",
      );
      assert.ok(text.includes("![QR: Hello, World!](assets/qr-hello-world.png)"), text);
      assert.ok(text.includes("![PromptPay mobile number 0899999999, 1,250.00 baht](assets/qr-promptpay-0899999999.png)"), text);
    });
  } finally {
    await home.remove();
  }
});
