import { describe, expect, it } from "vitest";
import {
  attachmentBadge,
  attachmentKind,
  authLine,
  checkLink,
  codePageLabel,
  fallbackAttachmentName,
  formatSize,
  isRiskyAttachment,
  parseAuthResults,
  plainTextToHtml,
  safeAttachmentName,
  senderInitials,
  unfoldHeaders,
} from "./emailModel";

const bytes = (...b: number[]) => Uint8Array.from(b);
const text = (t: string) => new TextEncoder().encode(t);

describe("attachment names", () => {
  it.each([
    ["../../evil.exe", "evil.exe"],
    ["..\\..\\windows\\evil.exe", "evil.exe"],
    ["...", "attachment"],
    [" . . ", "attachment"],
    ["", "attachment"],
    ['a<b>c:d|e?f*g"h.txt', "a_b_c_d_e_f_g_h.txt"],
    ["tab\there\u0001.txt", "tab_here_.txt"],
    ["report.pdf. . .", "report.pdf"],
    ["x".repeat(250), "x".repeat(200)],
  ])("%j is saved as %j", (given, expected) => {
    expect(safeAttachmentName(given)).toBe(expected);
  });

  it.each([
    ["image/jpeg", 0, "attachment-1.jpg"],
    ["image/svg+xml", 1, "attachment-2.bin"],
    ["application/pdf", 2, "attachment-3.pdf"],
    ["text", 3, "attachment-4.bin"],
    ["application/x-whatever-long", 4, "attachment-5.bin"],
  ])("a nameless %s is named from its type", (mime, index, expected) => {
    expect(fallbackAttachmentName(mime, index)).toBe(expected);
  });

  it.each([
    ["invoice.pdf.desktop", text("[Desktop Entry]"), true],
    ["INSTALL.SH", text("echo"), true],
    ["tool.AppImage", text(""), true],
    ["macro.xlsm", text(""), true],
    ["photo.png", bytes(0x7f, 0x45, 0x4c, 0x46, 2, 1), true],
    ["notes.txt", text("#!/bin/sh\nrm -rf ~\n"), true],
    ["invoice.pdf", text("%PDF-1.7"), false],
    ["notes.txt", text("# heading"), false],
    ["noextension", bytes(0x7f, 0x45), false],
  ])("%s risky: %s", (filename, content, risky) => {
    expect(isRiskyAttachment({ filename, content })).toBe(risky);
  });

  it("kinds, badges and sizes", () => {
    expect(attachmentKind({ filename: "a.xlsx", mimeType: "" })).toEqual({ label: "Spreadsheet", style: "sheet" });
    expect(attachmentKind({ filename: "a.eml", mimeType: "" }).style).toBe("mail");
    expect(attachmentKind({ filename: "blob", mimeType: "application/x-thing" })).toEqual({ label: "X-THING", style: "other" });
    expect(attachmentKind({ filename: "blob", mimeType: "" })).toEqual({ label: "File", style: "other" });
    expect([attachmentBadge("a.pdf"), attachmentBadge("a.torrent"), attachmentBadge("README")]).toEqual(["PDF", "FILE", "FILE"]);
    expect([formatSize(1023), formatSize(1024), formatSize(1_048_575), formatSize(1_048_576 * 2.25)]).toEqual(["1023 B", "1 KB", "1024 KB", "2.3 MB"]);
  });
});

describe("headers", () => {
  it.each([
    [null, "utf-8"],
    [0, "utf-8"],
    [65001, "utf-8"],
    [20127, "us-ascii"],
    [28591, "iso-8859-1"],
    [874, "windows-874"],
    [932, "shift_jis"],
    [936, "gbk"],
    [949, "euc-kr"],
    [950, "big5"],
    [1250, "windows-1250"],
    [1258, "windows-1258"],
    [1259, "utf-8"],
    [437, "utf-8"],
  ])("code page %s reads as %s", (page, label) => {
    expect(codePageLabel(page)).toBe(label);
  });

  it("unfolds continuation lines and skips what is not a header", () => {
    const block = "Subject: Quarterly\r\n  figures\r\n\tand more\r\nX-Empty:\r\nnot a header line\r\nBad Name: x\r\nReceived: from a\r\n by b\r\n";
    expect(unfoldHeaders(block)).toEqual([
      { name: "Subject", value: "Quarterly figures and more" },
      { name: "X-Empty", value: "" },
      { name: "Received", value: "from a by b" },
    ]);
  });

  it.each([
    ["mx.example.net; spf=pass smtp.mailfrom=a; dkim=pass; dmarc=pass", { spf: "pass", dkim: "pass", dmarc: "pass", by: "mx.example.net" }],
    ["mx.example.net; spf=softfail smtp.mailfrom=a; dmarc = FAIL", { spf: "fail", dkim: "none", dmarc: "fail", by: "mx.example.net" }],
    ["mx; SPF=Pass; xdkim=pass", { spf: "pass", dkim: "none", dmarc: "none", by: "mx" }],
  ])("reads %j", (value, expected) => {
    expect(parseAuthResults([{ name: "Received", value: "x" }, { name: "authentication-results", value }])).toEqual(expected);
  });

  it("writes the sender checks line", () => {
    expect(parseAuthResults([{ name: "From", value: "x" }])).toBeNull();
    expect(authLine(null)).toBe("No record (the receiving server did not add Authentication-Results)");
    expect(authLine({ spf: "fail", dkim: "none", dmarc: "pass", by: "mx.example.net" })).toBe("SPF FAIL · DKIM none · DMARC pass (by mx.example.net)");
    expect(authLine({ spf: "pass", dkim: "pass", dmarc: "pass", by: null })).toBe("SPF pass · DKIM pass · DMARC pass");
  });

  it.each([
    [[{ name: "Anong Srisuk", address: "a@x" }], "AS"],
    [[{ name: "", address: "ben.carter@example.com" }], "BC"],
    [[{ name: '"Zed"', address: "" }], "ZE"],
    [[], "?"],
  ])("initials of %j are %s", (from, expected) => {
    expect(senderInitials(from)).toBe(expected);
  });
});

describe("checkLink", () => {
  it.each([
    ["https://login.example.com/a", "example.com", { openable: true, host: "login.example.com", mismatch: false }],
    ["https://example.com.invalid/", "example.com", { openable: true, host: "example.com.invalid", mismatch: true }],
    ["https://www.example.com/", "https://example.com/login", { openable: true, host: "www.example.com", mismatch: false }],
    ["http://evil.test/", "Visit www.bank.com now", { openable: true, host: "evil.test", mismatch: false }],
    ["http://evil.test/", "www.bank.com/login", { openable: true, host: "evil.test", mismatch: true }],
    ["mailto:a@example.com", "example.org", { openable: true, host: null, mismatch: false }],
    ["javascript:alert(1)", "example.com", { openable: false, host: null, mismatch: false }],
    ["file:///etc/passwd", "click", { openable: false, host: null, mismatch: false }],
    ["not a url", "example.com", { openable: false, host: null, mismatch: false }],
  ])("%s with text %j", (href, label, expected) => {
    expect(checkLink(href, label)).toMatchObject(expected);
  });
});

describe("plainTextToHtml", () => {
  it.each([
    ["see <https://example.com/a?b=1>.", 'see &lt;<a href="https://example.com/a?b=1">https://example.com/a?b=1</a>&gt;.'],
    ['"https://example.com/x" and (https://example.com/y).', '&quot;<a href="https://example.com/x">https://example.com/x</a>&quot; and (<a href="https://example.com/y">https://example.com/y</a>).'],
    ["<script>alert(1)</script> & more", "&lt;script&gt;alert(1)&lt;/script&gt; &amp; more"],
    ["http://a.test/?q=<b>", '<a href="http://a.test/?q=">http://a.test/?q=</a>&lt;b&gt;'],
  ])("%j", (text, inner) => {
    expect(plainTextToHtml(text)).toBe(`<pre class="velmor-plain">${inner}</pre>`);
  });
});
