import { afterEach, describe, expect, it, vi } from "vitest";
import { EmailReadError, PAGE_HEAD_BYTES, READ_TOO_LONG, emailSizeError, readEmail, readEmailStream } from "./readEmail";
import { headerEnd, parseEmailHead } from "./emailParse";
import type { ParsedEmail } from "./emailModel";
import { compoundFileFault } from "./compoundFile";
import { EMAIL_MAX_BYTES } from "./emailModel";
import { buildMsg, sampleMsg, withCyclicChain, withSiblingLoop } from "../../../e2e/fixtures/make_msg.mjs";

// parseEmailHead stays itself; the spy tells whether a head was read where it should not be.
vi.mock("./emailParse", async (importOriginal) => {
  const real = await importOriginal<typeof import("./emailParse")>();
  return { ...real, parseEmailHead: vi.fn(real.parseEmailHead) };
});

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
    expect(new TextDecoder().decode(email.attachments[2].content!).trim()).toBe("%PDF-1.7");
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
      expect(email.attachments.map((a) => [a.filename, a.mimeType, new TextDecoder().decode(a.content!)])).toEqual([["figures.csv", "text/csv", "quarter,total\nQ4,42\n"]]);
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

describe("the head before the whole message", () => {
  const whole = async (bytes: Uint8Array, name: string) => readEmail(bytes, name);

  it("is the whole message's head with no body or attachments", async () => {
    const head = await parseEmailHead(MESSAGE, "a.eml");
    const all = await whole(MESSAGE, "a.eml");
    expect(head).toEqual({ ...all, html: null, text: null, attachments: [] });
  });

  it.each([
    ["LF line ends", new TextEncoder().encode("Subject: lf\nFrom: a@example.org\n\nbody\n"), "lf"],
    ["CRLF line ends", eml("Subject: crlf\nFrom: a@example.org\n\nbody\n"), "crlf"],
    ["folded subject", eml("Subject: one\n two\n\nbody\n"), "one two"],
  ])("%s", async (_what, bytes, subject) => {
    expect(await parseEmailHead(bytes, "x.eml")).toMatchObject({ subject, html: null, attachments: [] });
  });

  it.each([
    ["no blank line: the file is all head", eml("Subject: only\nFrom: a@example.org")],
    ["nothing after the blank line", eml("Subject: only\n\n")],
    ["a .msg name", eml("Subject: x\n\nbody\n")],
  ])("none when %s", async (what, bytes) => {
    expect(await parseEmailHead(bytes, what === "a .msg name" ? "x.msg" : "x.eml")).toBeNull();
  });

  it("an Outlook file has none, and a head block past the scan limit is not looked for", async () => {
    expect(await parseEmailHead(sampleMsg(), "x.eml")).toBeNull();
    const long = eml(`X-Long: ${"a".repeat(200)}\n\nbody\n`);
    expect(headerEnd(long, 100)).toBe(-1);
    expect(headerEnd(long)).toBeGreaterThan(200);
  });
});

describe("reading in the worker", () => {
  type Posted = { head: ParsedEmail } | { ok: true; email: ParsedEmail; bytes?: Uint8Array; sha256?: string | null } | { ok: false; message: string; user: boolean };
  // A worker that answers with what the test hands it, when it says.
  class FakeWorker {
    static last: FakeWorker | null = null;
    onmessage: ((e: { data: Posted }) => void) | null = null;
    onerror: ((e: { message: string }) => void) | null = null;
    terminated = false;
    posted: unknown[] = [];
    constructor() {
      FakeWorker.last = this;
    }
    postMessage(data: unknown) {
      this.posted.push(data);
    }
    terminate() {
      this.terminated = true;
    }
    answer(data: Posted) {
      this.onmessage?.({ data });
    }
  }
  const headOnly = { subject: "head" } as ParsedEmail;
  const full = { subject: "whole" } as ParsedEmail;

  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("hands the head over first and keeps reading until the whole message comes", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    const heads: string[] = [];
    let settled = false;
    const reading = readEmail(MESSAGE, "a.eml", 20_000, (h) => heads.push(h.subject)).then((e) => {
      settled = true;
      return e;
    });
    FakeWorker.last!.answer({ head: headOnly });
    await Promise.resolve();
    expect(heads).toEqual(["head"]);
    expect(settled).toBe(false);
    expect(FakeWorker.last!.terminated).toBe(false);
    FakeWorker.last!.answer({ ok: true, email: full });
    await expect(reading).resolves.toBe(full);
    expect(FakeWorker.last!.terminated).toBe(true);
  });

  it("a head does not stop the clock: a body that never comes still ends the reading", async () => {
    vi.useFakeTimers();
    vi.stubGlobal("Worker", FakeWorker);
    const reading = readEmail(MESSAGE, "a.eml", 1_000, () => undefined);
    FakeWorker.last!.answer({ head: headOnly });
    vi.advanceTimersByTime(1_000);
    await expect(reading).rejects.toThrow(new EmailReadError(READ_TOO_LONG));
    expect(FakeWorker.last!.terminated).toBe(true);
  });

  /** A file read the test feeds piece by piece; `cancelled` says whether the reader let it go. */
  function fileRead(size: number | null) {
    let control!: ReadableStreamDefaultController<Uint8Array>;
    const read = { cancelled: false, size, body: null as unknown as ReadableStream<Uint8Array> };
    read.body = new ReadableStream<Uint8Array>({
      start: (c) => void (control = c),
      cancel: () => void (read.cancelled = true),
    });
    return { read, control };
  }
  const settle = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };

  it("hands the file's pieces over as they come, and counts the time only from the last", async () => {
    vi.useFakeTimers();
    vi.stubGlobal("Worker", FakeWorker);
    FakeWorker.last = null;
    const { read, control } = fileRead(MESSAGE.length);
    const heads: string[] = [];
    const reading = readEmailStream(read, "a.eml", 1_000, (h) => heads.push(h.subject));
    reading.catch(() => undefined);
    const worker = FakeWorker.last!;
    control.enqueue(MESSAGE.slice(0, 100));
    await settle();
    worker.answer({ head: headOnly });
    // A slow disk is not a hostile message.
    vi.advanceTimersByTime(5_000);
    control.enqueue(MESSAGE.slice(100));
    control.close();
    await settle();
    expect(worker.posted).toEqual([{ open: "a.eml", size: MESSAGE.length }, { piece: MESSAGE.slice(0, 100) }, { piece: MESSAGE.slice(100) }, { end: true }]);
    expect(worker.terminated).toBe(false);
    worker.answer({ ok: true, email: full, bytes: MESSAGE, sha256: "ab" });
    await expect(reading).resolves.toEqual({ email: full, bytes: MESSAGE, sha256: "ab" });
    expect(heads).toEqual(["head"]);
    expect(worker.terminated).toBe(true);

    const late = fileRead(null);
    const stuck = readEmailStream(late.read, "b.eml", 1_000);
    late.control.close();
    await settle();
    vi.advanceTimersByTime(1_000);
    await expect(stuck).rejects.toThrow(new EmailReadError(READ_TOO_LONG));
    expect(FakeWorker.last!.terminated).toBe(true);
  });

  it("reads an ordinary head on the page from the first pieces, and shows it once whoever reads it first", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    const { read, control } = fileRead(null);
    const heads: string[] = [];
    const reading = readEmailStream(read, "a.eml", 20_000, (h) => heads.push(h.subject));
    const worker = FakeWorker.last!;
    const end = headerEnd(MESSAGE);
    control.enqueue(MESSAGE.slice(0, end - 1));
    control.enqueue(MESSAGE.slice(end - 1, end + 1));
    // The worker has not answered: the head comes from the page's own reading.
    await vi.waitFor(() => expect(heads).toEqual(["สวัสดี figures"]));
    worker.answer({ head: headOnly });
    control.enqueue(MESSAGE.slice(end + 1));
    control.close();
    await settle();
    worker.answer({ ok: true, email: full, bytes: MESSAGE, sha256: null });
    await expect(reading).resolves.toMatchObject({ email: full });
    expect(heads).toEqual(["สวัสดี figures"]);
  });

  it("leaves a head block longer than the page reads to the worker", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    const long = eml(`Subject: long\nX-Pad: ${"a".repeat(PAGE_HEAD_BYTES)}\n\nbody\n`);
    const { read, control } = fileRead(null);
    const heads: string[] = [];
    const reading = readEmailStream(read, "a.eml", 20_000, (h) => heads.push(h.subject));
    reading.catch(() => undefined);
    vi.mocked(parseEmailHead).mockClear();
    control.enqueue(long);
    // The page decides whether to read the head as it hands the piece on.
    await vi.waitFor(() => expect(FakeWorker.last!.posted).toContainEqual({ piece: long }));
    expect(parseEmailHead).not.toHaveBeenCalled();
    expect(heads).toEqual([]);
    FakeWorker.last!.answer({ head: headOnly });
    expect(heads).toEqual(["head"]);
  });

  it("refuses a file announced too large before a byte of it is read, and one that cannot be opened", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    const { read } = fileRead(EMAIL_MAX_BYTES + 1);
    await expect(readEmailStream(read, "a.eml")).rejects.toThrow(new EmailReadError(emailSizeError(EMAIL_MAX_BYTES + 1)!));
    expect(FakeWorker.last!.posted).toEqual([]);
    expect(FakeWorker.last!.terminated).toBe(true);
    expect(read.cancelled).toBe(true);

    await expect(readEmailStream(Promise.reject(new Error("Not found")), "a.eml")).rejects.toThrow("Not found");
    expect(FakeWorker.last!.posted).toEqual([]);
    expect(FakeWorker.last!.terminated).toBe(true);
  });

  it("a read that fails half-way ends the worker and says why", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    const { read, control } = fileRead(null);
    const reading = readEmailStream(read, "a.eml");
    control.enqueue(MESSAGE.slice(0, 10));
    control.error(new Error("the disk went away"));
    await expect(reading).rejects.toThrow(new EmailReadError("Could not read this file to its end (the disk went away)"));
    expect(FakeWorker.last!.terminated).toBe(true);
  });

  it("the worker's refusal stops the read", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    const { read, control } = fileRead(null);
    const reading = readEmailStream(read, "a.eml");
    control.enqueue(MESSAGE.slice(0, 10));
    await settle();
    FakeWorker.last!.answer({ ok: false, message: "This file is 101 MB, larger than the 100 MB Velmor opens.", user: true });
    await expect(reading).rejects.toThrow(new EmailReadError("This file is 101 MB, larger than the 100 MB Velmor opens."));
    expect(read.cancelled).toBe(true);
  });

  it("without a worker, reads the whole file and parses it on the page", async () => {
    const { read, control } = fileRead(null);
    const reading = readEmailStream(read, "a.eml");
    control.enqueue(MESSAGE.slice(0, 500));
    control.enqueue(MESSAGE.slice(500));
    control.close();
    const got = await reading;
    expect(got.email.subject).toBe("สวัสดี figures");
    expect([...got.bytes]).toEqual([...MESSAGE]);
    expect(got.sha256).toBeNull();
  });
});
