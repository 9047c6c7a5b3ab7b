// What the reader does with the file system: read the message's bytes, save
// an attachment (never running it), and write the note. The services are
// passed in, so the steps are tested without a window.

import { baseName, folderOf } from "../base/paths";
import { attachmentBytes, isImageAttachment, isRiskyAttachment, type EmailAttachment, type ParsedEmail, type AuthResults } from "./emailModel";
import { emailToMarkdown } from "./emailDocument";
import type { ByteStream } from "./readEmail";

export interface EmailServices {
  readBytes(path: string): Promise<Uint8Array>;
  /** The file's bytes as they are read, where the platform can hand them over that way. */
  streamBytes?(path: string): Promise<ByteStream>;
  /** The save dialog; null when cancelled. */
  askSavePath(defaultPath: string, filters?: { name: string; extensions: string[] }[]): Promise<string | null>;
  confirm(request: { title: string; detail: string; confirmLabel: string; danger: boolean }): Promise<boolean>;
  saveDownloaded(path: string, bytes: Uint8Array): Promise<void>;
  /** Stores picture bytes in a folder under a stem; answers the file name used. */
  saveImageBytes(destDir: string, stem: string, ext: string, bytes: Uint8Array): Promise<string>;
  writeText(path: string, content: string): Promise<void>;
  /** A web picture as a data URL, fetched only once the user allowed web pictures; null when it is none. */
  loadWebImage?(url: string): Promise<string | null>;
}

export const RISKY_DETAIL =
  "Files like this are a common way viruses spread. Save it only if you were expecting it from this sender. Velmor will not open it, and Windows/macOS will still warn before it runs.";

function join(folder: string, name: string): string {
  return folder ? `${folder.replace(/\/+$/, "")}/${name}` : name;
}

/** Saves one attachment where the user says; the status text, or null when nothing happened. */
export async function saveAttachment(att: EmailAttachment, emailPath: string, services: EmailServices): Promise<string | null> {
  if (att.size === 0) return `${att.filename} could not be read from this email`;
  // A large attachment is decoded while the user answers the questions.
  const reading = attachmentBytes(att);
  reading.catch(() => undefined);
  if (isRiskyAttachment(att)) {
    const go = await services.confirm({
      title: `${att.filename} can run programs on this computer`,
      detail: RISKY_DETAIL,
      confirmLabel: "Save anyway",
      danger: true,
    });
    if (!go) return null;
  }
  const target = await services.askSavePath(join(folderOf(emailPath), att.filename));
  if (!target) return null;
  await services.saveDownloaded(target, await reading);
  return `Saved ${baseName(target)}`;
}

function pictureExtension(att: EmailAttachment): string {
  const dot = att.filename.lastIndexOf(".");
  let ext = dot > 0 ? att.filename.slice(dot + 1) : (att.mimeType.split("/")[1] ?? "");
  ext = ext.toLowerCase().replace(/[^a-z0-9]/g, "") || "png";
  return ext === "jpeg" ? "jpg" : ext;
}

function pictureStem(att: EmailAttachment): string {
  const dot = att.filename.lastIndexOf(".");
  return (dot > 0 ? att.filename.slice(0, dot) : att.filename) || "email-image";
}

/** Writes the message as a note beside where the user says; the status text, or null when cancelled. */
export async function convertToNote(
  email: ParsedEmail,
  emailPath: string,
  facts: { sha256: string; auth: AuthResults | null },
  services: EmailServices,
  openPath: (path: string) => void,
): Promise<string | null> {
  const name = baseName(emailPath).replace(/\.[^.]*$/, "") + ".md";
  const target = await services.askSavePath(join(folderOf(emailPath), name), [{ name: "Markdown", extensions: ["md"] }]);
  if (!target) return null;
  const noteFolder = folderOf(target);
  const assets = join(noteFolder, "assets");
  // Folder names keep their letter case on this system: "Mail" and "mail" are two folders.
  const original = noteFolder === folderOf(emailPath) ? { link: baseName(emailPath) } : { path: emailPath };
  // The note carries the message's pictures; one that cannot be read is listed as in the original instead.
  await Promise.all(email.attachments.filter((a) => isImageAttachment(a) && a.size > 0).map((a) => attachmentBytes(a).catch(() => undefined)));
  const note = await emailToMarkdown(email, {
    ...facts,
    original,
    saveImage: async (att) => `assets/${await services.saveImageBytes(assets, pictureStem(att), pictureExtension(att), await attachmentBytes(att))}`,
  });
  await services.writeText(target, note);
  openPath(target);
  return `Saved ${baseName(target)}. The email file is unchanged`;
}
