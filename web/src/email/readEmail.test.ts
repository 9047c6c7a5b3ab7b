import { describe, expect, it } from "vitest";
import { EmailReadError, emailSizeError, readEmail } from "./readEmail";
import { compoundFileFault } from "./compoundFile";
import { EMAIL_MAX_BYTES } from "./emailModel";
import { buildMsg, sampleMsg, withCyclicChain, withSiblingLoop } from "../../../e2e/fixtures/make_msg.mjs";

const eml = (text: string) => new TextEncoder().encode(text.replace(/\n/g, "\r\n"));

const MESSAGE = eml(`From: "Anong Srisuk" <anong@example.org>
To: Team: ben@example.com, "Chai" <chai@example.com>;
Bcc: secret@example.com
Subject: =?UTF-8?B?4Liq4Lin4Lix4Liq4LiU4Li1?= figures
Date: Tue, 01 Dec 2026 09:30:00 +0700
Message-ID: <q4@example.org>
Authentication-Results: mx.example.net; spf=softfail; dmarc=pass
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="outer"

--outer
Content-Type: multipart/related; boundary="rel"

--rel
Content-Type: text/html; charset=utf-8

<p>Logo <img src="cid:Logo@x"></p>
--rel
Content-Type: image/png
Content-ID: <logo@x>
Content-Transfer-Encoding: base64

iVBORw0KGgo=
--rel--
--outer
Content-Type: application/octet-stream; name="../../evil.sh"
Content-Disposition: attachment; filename="../../evil.sh"

#!/bin/sh
--outer
Content-Type: application/pdf
Content-Disposition: attachment

%PDF-1.7
--outer--
`);

describe("readEmail", () => {
  it.each([
    [EMAIL_MAX_BYTES, null],
    [EMAIL_MAX_BYTES + 1, "This file is 100 MB, larger than the 100 MB Velmor opens."],
    [250 * 1_048_576, "This file is 250 MB, larger than the 100 MB Velmor opens."],
  ])("a file of %d bytes: %j", (size, message) => {
    expect(emailSizeError(size)).toBe(message);
  });

  it("reads a MIME message with groups, encoded words, inline pictures and unsafe names", async () => {
    const email = await readEmail(MESSAGE, "a.eml");
    expect(email).toMatchObject({
      format: "eml",
      subject: "สวัสดี figures",
      from: [{ name: "Anong Srisuk", address: "anong@example.org" }],
      to: [
        { name: "", address: "ben@example.com" },
        { name: "Chai", address: "chai@example.com" },
      ],
      bcc: [{ name: "", address: "secret@example.com" }],
      date: "2026-12-01T02:30:00.000Z",
      dateRaw: "Tue, 01 Dec 2026 09:30:00 +0700",
      messageId: "<q4@example.org>",
    });
    expect(email.headers[0]).toEqual({ name: "From", value: '"Anong Srisuk" <anong@example.org>' });
    expect(email.attachments.map((a) => [a.filename, a.mimeType, a.contentId, a.inline])).toEqual([
      ["attachment-1.png", "image/png", "logo@x", true],
      ["evil.sh", "application/octet-stream", null, false],
      ["attachment-3.pdf", "application/pdf", null, false],
    ]);
    expect(new TextDecoder().decode(email.attachments[2].content).trim()).toBe("%PDF-1.7");
  });

  it("reads an Outlook message by its content, whatever its name", async () => {
    for (const name of ["a.msg", "a.eml", "A.MSG"]) {
      const email = await readEmail(sampleMsg(), name);
      expect(email).toMatchObject({
        format: "msg",
        subject: "Quarterly figures",
        from: [{ name: "Anong Srisuk", address: "anong@example.org" }],
        to: [{ name: "Ben Carter", address: "ben@example.com" }],
        cc: [{ name: "Chai Wong", address: "chai@example.com" }],
        messageId: "<q4@example.org>",
        dateRaw: "Tue, 01 Dec 2026 09:30:00 +0700",
        text: "Quarterly figures attached.",
      });
      // The HTML bytes are in code page 874, named by the message.
      expect(email.html).toContain("Quarterly figures attached. สวัสดี");
      expect(email.headers.find((h) => h.name === "Subject")?.value).toBe("Quarterly figures");
      expect(email.attachments.map((a) => [a.filename, a.mimeType, new TextDecoder().decode(a.content)])).toEqual([["figures.csv", "text/csv", "quarter,total\nQ4,42\n"]]);
    }
  });

  it("refuses a .msg that is not one, and reads it as text under another name", async () => {
    const plain = eml("Subject: plain\n\nhello\n");
    await expect(readEmail(plain, "a.msg")).rejects.toThrow(new EmailReadError("This .msg file is not an Outlook message."));
    await expect(readEmail(plain, "a.MSG")).rejects.toThrow("This .msg file is not an Outlook message.");
    await expect(readEmail(plain, "a.txt")).resolves.toMatchObject({ format: "eml", subject: "plain" });
  });

  it("keeps the listed name when an attachment has no type, and names embedded parts", async () => {
    const msg = buildMsg({ subject: "s", attachments: [{ name: "x/../data.bin", bytes: Uint8Array.of(1, 2, 3) }] });
    const email = await readEmail(msg, "b.msg");
    expect(email.attachments.map((a) => [a.filename, a.mimeType, a.size])).toEqual([["data.bin", "application/octet-stream", 3]]);
    expect(email.from).toEqual([]);
    expect(email.headers).toEqual([]);
  });
});

describe("a damaged compound file is refused before it is walked", () => {
  const good = sampleMsg();
  it.each([
    ["cut short", good.slice(0, 3000), "a sector lies outside the file"],
    ["cut inside the header", good.slice(0, 300), "the file is cut short"],
    ["with a chain that loops", withCyclicChain(good), "a sector chain loops"],
    ["with a folder tree that loops", withSiblingLoop(good), "the folder tree inside the file loops"],
  ])("%s", async (_what, bytes, reason) => {
    expect(compoundFileFault(bytes)).toBe(reason);
    await expect(readEmail(bytes, "x.msg")).rejects.toThrow(`Could not read this Outlook message: ${reason}`);
  });

  it("passes a sound file", () => {
    expect(compoundFileFault(good)).toBeNull();
  });
});
