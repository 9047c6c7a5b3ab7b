import { describe, expect, it } from "vitest";
import { convertToNote, saveAttachment, type EmailServices } from "./emailActions";
import type { EmailAttachment, ParsedEmail } from "./emailModel";

function fakeServices(answers: { path?: string | null; confirm?: boolean } = {}) {
  const log: string[] = [];
  const files = new Map<string, string | Uint8Array>();
  const services: EmailServices = {
    readBytes: async () => new Uint8Array(),
    askSavePath: async (defaultPath) => {
      log.push(`ask ${defaultPath}`);
      return answers.path === undefined ? defaultPath : answers.path;
    },
    confirm: async (r) => {
      log.push(`confirm ${r.title} [${r.confirmLabel}${r.danger ? ", danger" : ""}]`);
      return answers.confirm ?? true;
    },
    saveDownloaded: async (path, bytes) => void files.set(path, bytes),
    saveImageBytes: async (dir, stem, ext, bytes) => {
      files.set(`${dir}/${stem}.${ext}`, bytes);
      return `${stem}.${ext}`;
    },
    writeText: async (path, content) => void files.set(path, content),
  };
  return { services, log, files };
}

const att = (filename: string, content: Uint8Array, over: Partial<EmailAttachment> = {}): EmailAttachment => ({
  filename,
  mimeType: "application/octet-stream",
  size: content.length,
  content,
  contentId: null,
  inline: false,
  ...over,
});

// An attachment still encoded in the message: its size and first bytes are known, its bytes come from `load`.
const held = (filename: string, bytes: Uint8Array | Error): EmailAttachment => ({
  ...att(filename, new Uint8Array()),
  content: null,
  size: bytes instanceof Error ? 10 : bytes.length,
  lead: bytes instanceof Error ? new Uint8Array() : bytes.slice(0, 8),
  load: async () => {
    if (bytes instanceof Error) throw bytes;
    return bytes;
  },
});

describe("saving an attachment", () => {
  const pdf = att("invoice.pdf", new TextEncoder().encode("%PDF"));
  const script = att("setup.sh", new TextEncoder().encode("#!/bin/sh"));
  it.each([
    ["one still in the message is decoded and saved", held("report.dat", new TextEncoder().encode("data")), {}, "Saved report.dat", ["ask /mail/report.dat"]],
    ["one still in the message that is a program asks first", held("tool", Uint8Array.of(0x7f, 0x45, 0x4c, 0x46, 2)), {}, "Saved tool", ["confirm tool can run programs on this computer [Save anyway, danger]", "ask /mail/tool"]],
    ["a plain file saves without asking", pdf, {}, "Saved invoice.pdf", ["ask /mail/invoice.pdf"]],
    ["a runnable one asks first", script, {}, "Saved setup.sh", ["confirm setup.sh can run programs on this computer [Save anyway, danger]", "ask /mail/setup.sh"]],
    ["refusing the warning saves nothing", script, { confirm: false }, null, ["confirm setup.sh can run programs on this computer [Save anyway, danger]"]],
    ["a cancelled dialog saves nothing", pdf, { path: null }, null, ["ask /mail/invoice.pdf"]],
    ["an unreadable one is reported", att("lost.doc", new Uint8Array()), {}, "lost.doc could not be read from this email", []],
  ])("%s", async (_what, attachment, answers, status, steps) => {
    const { services, log, files } = fakeServices(answers);
    expect(await saveAttachment(attachment, "/mail/a.eml", services)).toBe(status);
    expect(log).toEqual(steps);
    expect(files.size).toBe(status?.startsWith("Saved") ? 1 : 0);
    if (status?.startsWith("Saved")) expect([...files.values()][0]).toEqual(attachment.content);
  });

  it("one that cannot be decoded fails with the reason and writes nothing", async () => {
    const { services, files } = fakeServices();
    await expect(saveAttachment(held("x.bin", new Error("x.bin could not be read from this email")), "/mail/a.eml", services)).rejects.toThrow("x.bin could not be read");
    expect(files.size).toBe(0);
  });
});

describe("converting to a note", () => {
  const email: ParsedEmail = {
    format: "eml", subject: "S", from: [], to: [], cc: [], bcc: [], replyTo: [], date: null, dateRaw: null, messageId: null, headers: [],
    html: '<p><img src="cid:p@x"></p>', text: null,
    attachments: [
      att("photo.JPEG", Uint8Array.of(255, 216, 255), { mimeType: "image/jpeg", contentId: "p@x", inline: true }),
      { ...held("scan.png", Uint8Array.of(137, 80, 78, 71)), mimeType: "image/png" },
      { ...held("lost.png", new Error("unreadable")), mimeType: "image/png" },
    ],
  };
  it.each([
    ["the e-mail's own folder", "/mail/Inbox/a.md", "| Original | [a.eml](<a.eml>) |"],
    ["a folder differing only in case", "/mail/inbox/a.md", "| Original | `/mail/Inbox/a.eml` |"],
    ["another folder", "/notes/a.md", "| Original | `/mail/Inbox/a.eml` |"],
  ])("into %s", async (_what, target, row) => {
    const { services, log, files } = fakeServices({ path: target });
    const opened: string[] = [];
    const status = await convertToNote(email, "/mail/Inbox/a.eml", { sha256: "0".repeat(64), auth: null }, services, (p) => opened.push(p));
    expect(log[0]).toBe("ask /mail/Inbox/a.md");
    expect(status).toBe("Saved a.md. The email file is unchanged");
    expect(opened).toEqual([target]);
    const folder = target.slice(0, target.lastIndexOf("/"));
    expect(files.has(`${folder}/assets/photo.jpg`)).toBe(true);
    const note = files.get(target) as string;
    expect(note).toContain(row);
    expect(note).toContain("![](assets/photo.jpg)");
    // A picture still in the message is decoded into the note; one that cannot be is listed instead.
    expect(files.get(`${folder}/assets/scan.png`)).toEqual(Uint8Array.of(137, 80, 78, 71));
    expect(note).toContain("![scan.png](assets/scan.png)");
    expect(note).toContain("- lost.png (10 B, in the original email)");
  });
});
