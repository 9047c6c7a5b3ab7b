import { describe, expect, it, vi } from "vitest";
import { MessageBuffer, messageIntake, type IntakeAnswer } from "./messageIntake";
import { HEAD_SCAN_LIMIT, headerEnd, parseEmailBytes, parseEmailHead } from "./emailParse";
import { sha256Hex } from "./emailModel";
import { sampleMsg } from "../../../e2e/fixtures/make_msg.mjs";

// parseEmailHead stays itself; the spy tells whether a head was read where it should not be.
vi.mock("./emailParse", async (importOriginal) => {
  const real = await importOriginal<typeof import("./emailParse")>();
  return { ...real, parseEmailHead: vi.fn(real.parseEmailHead) };
});

// In this realm's array type, so whole messages compare by their bytes.
const eml = (text: string) => new Uint8Array(new TextEncoder().encode(text.replace(/\n/g, "\r\n")));

const MESSAGE = eml(`From: "Anong Srisuk" <anong@example.org>
To: ben@example.com
Subject: Quarter figures
Date: Tue, 01 Dec 2026 09:30:00 +0700
Content-Type: multipart/mixed; boundary="b"

--b
Content-Type: text/html; charset=utf-8

<p>The figures</p>
--b
Content-Type: application/pdf
Content-Disposition: attachment; filename="q4.pdf"

%PDF-1.7
--b--
`);

function pieces(bytes: Uint8Array, size: number): Uint8Array[] {
  const out: Uint8Array[] = [];
  for (let i = 0; i < bytes.length; i += size) out.push(bytes.slice(i, i + size));
  return out;
}

/** Feeds a message to the worker's side in pieces; its answers, and how many bytes had come when the head was asked for. */
async function feed(bytes: Uint8Array, name: string, size: number, { announce = true, maxBytes }: { announce?: boolean; maxBytes?: number } = {}) {
  const answers: IntakeAnswer[] = [];
  const take = messageIntake((a) => answers.push(a), maxBytes);
  await take({ open: name, size: announce ? bytes.length : null });
  for (const p of pieces(bytes, size)) await take({ piece: p });
  await take({ end: true });
  return answers;
}

describe("a message read in pieces", () => {
  const end = headerEnd(MESSAGE);

  it.each([1, 2, 3, 7, 64, end, end + 1, MESSAGE.length])("in pieces of %d bytes: the head first, then the whole message with its bytes", async (size) => {
    const answers = await feed(MESSAGE, "q4.eml", size);
    const whole = await parseEmailBytes(MESSAGE, "q4.eml");
    expect(answers).toHaveLength(2);
    expect(answers[0]).toEqual({ head: await parseEmailHead(MESSAGE, "q4.eml") });
    expect(answers[1]).toMatchObject({ ok: true, email: { subject: whole.subject, html: whole.html }, sha256: await sha256Hex(MESSAGE) });
    const last = answers[1] as Extract<IntakeAnswer, { ok: true }>;
    expect(last.bytes).toEqual(MESSAGE);
    expect(last.email.attachments.map((a) => [a.filename, new TextDecoder().decode(a.content!).trim()])).toEqual([["q4.pdf", "%PDF-1.7"]]);
  });

  it("hands the head over while the rest of the file is still coming", async () => {
    const answers: IntakeAnswer[] = [];
    const take = messageIntake((a) => answers.push(a));
    await take({ open: "q4.eml", size: null });
    // Up to the blank line: this could still be a file that is all head.
    vi.mocked(parseEmailHead).mockClear();
    await take({ piece: MESSAGE.slice(0, end) });
    expect(parseEmailHead).not.toHaveBeenCalled();
    expect(answers).toEqual([]);
    await take({ piece: MESSAGE.slice(end, end + 1) });
    await vi.waitFor(() => expect(answers).toEqual([{ head: expect.objectContaining({ subject: "Quarter figures", attachments: [] }) }]));
    await take({ piece: MESSAGE.slice(end + 1) });
    await take({ end: true });
    expect(answers[1]).toMatchObject({ ok: true, email: { subject: "Quarter figures" } });
  });

  it("an Outlook file has no head of its own: it is read whole", async () => {
    const msg = sampleMsg();
    const answers = await feed(msg, "a.msg", 4096);
    expect(answers).toHaveLength(1);
    expect(answers[0]).toMatchObject({ ok: true, email: { format: "msg", subject: "Quarterly figures" } });
  });

  it.each([
    ["announced larger than what is opened", true],
    ["growing past it while it comes", false],
  ])("a file %s is refused, and nothing after is answered", async (_what, announce) => {
    const answers = await feed(MESSAGE, "q4.eml", 16, { announce, maxBytes: MESSAGE.length - 1 });
    expect(answers).toHaveLength(1);
    expect(answers[0]).toMatchObject({ ok: false, user: true, message: expect.stringMatching(/^This file is \d+ MB, larger than the \d+ MB Velmor opens\.$/) });
  });

  it("a broken message is told as the whole read tells it", async () => {
    const answers = await feed(eml("Subject: x\n\nbody\n"), "a.msg", 4);
    expect(answers).toEqual([{ ok: false, user: true, message: "This .msg file is not an Outlook message." }]);
  });
});

describe("the message's buffer", () => {
  it.each([
    ["of unknown size", null],
    ["smaller than announced", 10],
    ["larger than announced", 10_000],
  ])("keeps every byte of a file %s", (_what, announced) => {
    const bytes = Uint8Array.from({ length: 5000 }, (_, i) => (i * 7) & 255);
    const buffer = new MessageBuffer(announced);
    for (const p of pieces(bytes, 999)) buffer.add(p);
    expect(buffer.length).toBe(5000);
    expect(buffer.bytes()).toEqual(bytes);
  });

  it("stops looking for the head's end past the scan limit", () => {
    const buffer = new MessageBuffer(null);
    buffer.add(new TextEncoder().encode(`X-Long: ${"a".repeat(HEAD_SCAN_LIMIT)}`));
    expect(buffer.takeHead()).toBeNull();
    buffer.add(eml("\n\nbody\n"));
    expect(buffer.takeHead()).toBeNull();
  });

  it("answers the head once", () => {
    const buffer = new MessageBuffer(MESSAGE.length);
    buffer.add(MESSAGE);
    expect(buffer.takeHead()).toEqual(MESSAGE);
    expect(buffer.takeHead()).toBeNull();
  });
});
