import { describe, expect, it } from "vitest";
import { parseEmailBytes } from "./emailParse";
import { attachmentBytes, type ParsedEmail } from "./emailModel";
import { HeldScanner, decodeHeld, findHeldParts, heldLead } from "./heldParts";
import { EmailReadError, readEmail } from "./readEmail";
import { bytesToBase64 } from "../platform/base64";

const enc = (text: string) => new TextEncoder().encode(text);
const crlf = (text: string) => enc(text.replace(/\n/g, "\r\n"));
const lf = (text: string) => enc(text);
const b64 = (bytes: Uint8Array, width = 76) => {
  const text = bytesToBase64(bytes);
  return text.replace(new RegExp(`(.{${width}})`, "g"), "$1\n").replace(/\n$/, "");
};
const binary = Uint8Array.from({ length: 700 }, (_, i) => (i * 37 + 11) & 255);

const HEAD = "From: a@example.org\nTo: b@example.org\nSubject: s\nMIME-Version: 1.0\n";

const MIXED = `${HEAD}Content-Type: multipart/mixed; boundary="outer"

preamble
--outer
Content-Type: text/plain; charset=utf-8

Hello
--outer
Content-Type: application/pdf; name="a.pdf"
Content-Disposition: attachment; filename="a.pdf"
Content-Transfer-Encoding: base64

${b64(binary)}
--outer
Content-Type: application/octet-stream; name="q.bin"
Content-Transfer-Encoding: quoted-printable

caf=C3=A9 =3D soft=
 break
--outer--
epilogue
`;

const NESTED = `${HEAD}Content-Type: multipart/mixed;
 boundary="m"

--m
Content-Type: multipart/related; boundary="r"; type="multipart/alternative"

--r
Content-Type: multipart/alternative; boundary="alt"

--alt
Content-Type: text/plain

plain body
--alt
Content-Type: text/html

<p>Logo <img src="cid:Logo@x"></p>
--alt--
--r
Content-Type: image/png
Content-ID: <logo@x>
Content-Transfer-Encoding: base64

${b64(binary.slice(0, 300))}
--r
Content-Type: image/gif
Content-ID: <unused@x>
Content-Transfer-Encoding: base64

${b64(binary.slice(100, 200))}
--r--
--m
Content-Type: application/zip
Content-Disposition: attachment; filename="z.zip"
Content-Transfer-Encoding: base64

${b64(binary.slice(5), 60)}
--m--
`;

const RFC822 = `${HEAD}Content-Type: multipart/mixed; boundary="x"

--x
Content-Type: text/plain

See the forwarded message.
--x
Content-Type: message/rfc822
Content-Disposition: attachment; filename="fwd.eml"

From: c@example.org
Subject: inner
Content-Type: multipart/mixed; boundary="inner"

--inner
Content-Type: text/plain

inner text\r\r
--inner
Content-Type: application/pdf
Content-Transfer-Encoding: base64

JVBERi0xLjcK
--inner--
--x--
`;

// The last part's delimiter never comes: it runs to the end of the file, which has no final line break.
const UNCLOSED = `${HEAD}Content-Type: multipart/mixed; boundary="u"

--u
Content-Type: text/plain

body
--u
Content-Type: application/octet-stream
Content-Transfer-Encoding: base64

${b64(binary.slice(0, 200))}`;

// Padding after every line, stray characters, a truncated last group, and
// lines that look like delimiters but are not.
const ODD_BASE64 = `${HEAD}Content-Type: multipart/mixed; boundary="b"

--b
Content-Type: application/octet-stream
Content-Transfer-Encoding: BASE64

QUJD=
REVGRw==
 SElK\u00e9S0x*
--b-x
--bb
TU5P
--b--x
UA
--b\t 
Content-Type: application/x-raw
Content-Transfer-Encoding: 8bit

line one\r\r
bare\rcr inside

--b
Content-Type: application/octet-stream

text--b-- that is no delimiter
`;

// The whole message is one attachment.
const SINGLE = `From: a@example.org
Subject: scan
Content-Type: image/jpeg
Content-Transfer-Encoding: base64

${b64(binary.slice(0, 99))}
`;

const CALENDAR = `${HEAD}Content-Type: multipart/mixed; boundary="c"

--c
Content-Type: text/plain

Invite
--c
Content-Type: application/ics; method=REQUEST
Content-Transfer-Encoding: base64

${b64(enc("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n\r\n"))}
--c--
`;

// Written so that only a full reading of the header gets the boundary right.
const UNCERTAIN = [
  `${HEAD}Content-Type: multipart/mixed; boundary="a"; boundary="b"\n\n--a\nContent-Type: application/pdf\n\nX\n--a--\n`,
  `${HEAD}Content-Type: multipart/mixed (note); boundary=k\n\n--k\nContent-Type: application/pdf\n\nX\n--k--\n`,
  `${HEAD}Content-Type: multipart/mixed; boundary*0="k"; boundary*1="2"\n\n--k2\nContent-Type: application/pdf\n\nX\n--k2--\n`,
];

async function both(bytes: Uint8Array): Promise<{ eager: ParsedEmail; lazy: ParsedEmail }> {
  const eager = await parseEmailBytes(bytes, "m.eml", { holdMinBytes: null });
  const lazy = await parseEmailBytes(bytes, "m.eml", { holdMinBytes: 0 });
  return { eager, lazy };
}

const summary = (e: ParsedEmail) => ({
  subject: e.subject,
  html: e.html,
  text: e.text,
  attachments: e.attachments.map((a) => [a.filename, a.mimeType, a.size, a.contentId, a.inline]),
});

describe("attachments held back and decoded on demand", () => {
  it.each([
    ["base64 and quoted-printable, CRLF", crlf(MIXED), ["application/pdf"]],
    ["base64 and quoted-printable, LF", lf(MIXED), ["application/pdf"]],
    ["multipart mixed, related and alternative with pictures", crlf(NESTED), ["image/gif", "application/zip"]],
    ["an attached message, CRLF", crlf(RFC822), ["message/rfc822"]],
    ["an attached message, LF", lf(RFC822), ["message/rfc822"]],
    ["a part whose delimiter never comes", crlf(UNCLOSED), ["application/octet-stream"]],
    ["odd base64, near-delimiters, bare CRs", lf(ODD_BASE64), ["application/octet-stream", "application/x-raw", "application/octet-stream"]],
    ["a message that is one attachment", crlf(SINGLE), ["image/jpeg"]],
    ["a calendar part", crlf(CALENDAR), []],
  ])("%s: the same message as decoded whole", async (_what, bytes, heldTypes) => {
    const { eager, lazy } = await both(bytes);
    expect(summary(lazy)).toEqual(summary(eager));
    expect(lazy.attachments.filter((a) => a.source).map((a) => a.mimeType)).toEqual(heldTypes);
    for (const [i, att] of lazy.attachments.entries()) {
      const want = eager.attachments[i].content!;
      if (!att.source) {
        expect(att.content).toEqual(want);
        continue;
      }
      expect(att.content).toBeNull();
      const encoded = bytes.subarray(att.source.start, att.source.end);
      expect(decodeHeld(encoded, att.source.encoding)).toEqual(want);
      expect(att.lead).toEqual(want.slice(0, 8));
      expect(heldLead(encoded, att.source.encoding, 2)).toEqual(want.slice(0, 2));
    }
  });

  it("decodes a picture the body shows while reading, and leaves one it does not", async () => {
    const { lazy } = await both(crlf(NESTED));
    const [logo, unused] = lazy.attachments;
    expect([logo.contentId, logo.inline, logo.content?.length]).toEqual(["logo@x", true, 300]);
    expect([unused.contentId, unused.content]).toEqual(["unused@x", null]);
  });

  it.each(UNCERTAIN.map((text, i) => [i, text]))("a boundary written in an unusual way (%i) is left to the parser", async (_i, text) => {
    expect(findHeldParts(lf(text), 0)).toBeNull();
    const { eager, lazy } = await both(lf(text));
    expect(summary(lazy)).toEqual(summary(eager));
    expect(lazy.attachments.every((a) => a.content && !a.source)).toBe(true);
  });

  it.each([1, 2, 3, 13, 77, 4096])("finds the same parts in a file that comes in pieces of %d bytes", (size) => {
    const messages = [crlf(MIXED), lf(MIXED), crlf(NESTED), crlf(RFC822), crlf(UNCLOSED), lf(ODD_BASE64), crlf(SINGLE), crlf(CALENDAR), ...UNCERTAIN.map(lf)];
    for (const bytes of messages) {
      // Every byte so far in one buffer, as the reading worker keeps them.
      const scanner = new HeldScanner(0);
      for (let at = size; at < bytes.length; at += size) scanner.feed(bytes.subarray(0, at));
      expect(scanner.finish(bytes)).toEqual(findHeldParts(bytes, 0));
    }
  });

  it("holds back only bodies of the given size", () => {
    const bytes = crlf(NESTED);
    const all = findHeldParts(bytes, 0)!.map((h) => h.mimeType);
    const large = findHeldParts(bytes, 600)!.map((h) => h.mimeType);
    expect(all).toEqual(["image/png", "image/gif", "application/zip"]);
    expect(large).toEqual(["application/zip"]);
  });
});

describe("reading a large message", () => {
  const big = Uint8Array.from({ length: 200_000 }, (_, i) => (i * 7919) & 255);
  const message = crlf(`${HEAD}Content-Type: multipart/mixed; boundary="g"

--g
Content-Type: text/html

<p>Data attached</p>
--g
Content-Type: application/x-executable
Content-Disposition: attachment; filename="tool"
Content-Transfer-Encoding: base64

${b64(Uint8Array.of(0x7f, 0x45, 0x4c, 0x46))}${b64(big)}
--g--
`);

  it("gives the list with exact sizes first, and the bytes when they are asked for", async () => {
    const eager = await parseEmailBytes(message, "m.eml", { holdMinBytes: null });
    const email = await readEmail(message, "m.eml");
    const [att] = email.attachments;
    expect([att.filename, att.size, att.content]).toEqual(["tool", eager.attachments[0].size, null]);
    // Its first bytes are known, so a program is recognised before it is read.
    expect([...att.lead!.slice(0, 4)]).toEqual([0x7f, 0x45, 0x4c, 0x46]);
    const bytes = await attachmentBytes(att);
    expect(bytes).toEqual(eager.attachments[0].content);
    expect(att.content).toBe(bytes);
  });
});

describe("a malformed or hostile message", () => {
  const deep = `${HEAD}${Array.from({ length: 300 }, (_, i) => `Content-Type: multipart/mixed; boundary="d${i}"\n\n--d${i}\n`).join("")}Content-Type: application/pdf\nContent-Transfer-Encoding: base64\n\nQUJD\n`;
  const headerFlood = `${HEAD}Content-Type: multipart/mixed; boundary="h"\n\n${"--h\nContent-Type: application/pdf\nX-Pad: " + "p".repeat(100_000) + "\n\nQUJD\n".repeat(1)}`.repeat(25);
  it.each([
    ["nested past any sensible depth", deep, /nesting depth/],
    ["with more header text than any message needs", headerFlood, /header size/],
  ])("%s is refused with a message for the user", async (_what, text, reason) => {
    const error = await readEmail(lf(text), "m.eml").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(EmailReadError);
    expect((error as Error).message).toMatch(reason);
  });

  it("a marker written into a message by its sender is only text", async () => {
    const text = `${HEAD}Content-Type: multipart/mixed; boundary="f"\n\n--f\nContent-Type: application/pdf\nContent-Transfer-Encoding: base64\n\n${btoa("velmor-held-0-0")}\n--f\nContent-Type: application/pdf\nContent-Transfer-Encoding: base64\n\n${b64(binary)}\n--f--\n`;
    const bytes = lf(text);
    const { eager, lazy } = await both(bytes);
    expect(summary(lazy)).toEqual(summary(eager));
    const decoded = lazy.attachments.map((a) => a.content ?? decodeHeld(bytes.subarray(a.source!.start, a.source!.end), a.source!.encoding));
    expect(decoded).toEqual(eager.attachments.map((a) => a.content));
    expect(decoded[1]).toEqual(binary);
  });
});
