// The picture step of a save: a note saved for the first time moves its
// embedded (and pending web) pictures into "assets"; a note saved under a
// new name in another folder takes copies of its relative pictures along.
// The step never undoes the save; its problems only extend the status.

import { call } from "../platform/commands";
import { documentFromFile, type DocumentRecord } from "./documents";
import { documentKind } from "../base/fileKinds";
import { applyReplacements, copyImagesForMove, extractEmbeddedImages } from "../pictures/noteImages";

export async function movePicturesOnSave(
  oldPath: string | null,
  record: DocumentRecord,
  pendingWeb: ReadonlySet<string> = new Set(),
): Promise<{ record: DocumentRecord; note: string }> {
  if (!record.path || documentKind(record.path) !== "markdown") return { record, note: "" };
  try {
    const moving = oldPath !== null;
    const result = moving
      ? await copyImagesForMove(record.content, oldPath, record.path)
      : await extractEmbeddedImages(record.content, record.path, pendingWeb);
    const failed = result.failed ? `, ${result.failed} failed` : "";
    if (!result.replacements.length) return { record, note: failed ? `, pictures: ${result.failed} failed` : "" };
    const text = applyReplacements(record.content, result.replacements);
    await call("write_text_file", { path: record.path, content: text });
    const saved = await documentFromFile(record.path, text);
    return { record: saved, note: `, ${result.done} picture(s) ${moving ? "copied" : "moved"} to ./assets${failed}` };
  } catch (e) {
    return { record, note: `, pictures not moved: ${e instanceof Error ? e.message : String(e)}` };
  }
}
