// Brings entries written before identifiers existed into the current form:
// an id and schema in the front matter and, unless already named by one, a
// file named by that id. The id is derived from the entry's created time and
// its path inside the folder, so two devices converting the same synced
// folder on their own arrive at the same names and the same text.

import type { KbItem } from "../platform/commands";
import { baseName, folderOf, trimTrailingSlashes } from "../base/paths";
import { KB_SCHEMA, encodeUlid, isUlid, quoteScalar } from "./kbEntries";

export interface KbConvertIo {
  list(): Promise<KbItem[]>;
  read(path: string): Promise<string>;
  /** A crash-safe write that keeps no conflict copy. */
  write(path: string, text: string): Promise<void>;
  exists(path: string): Promise<boolean>;
  /** Moves the file to the trash. */
  remove(path: string): Promise<void>;
}

export interface KbConvertResult {
  converted: number;
  healed: number;
  skippedConflicts: number;
  failed: string[];
}

const FRONT_MATTER = /^(\uFEFF)?---[ \t]*(\r?\n)([\s\S]*?)\r?\n---[ \t]*(\r?\n|$)/;

/** The path inside the folder; the whole path when it lies elsewhere. Exact letter case. */
export function kbRelativePath(root: string, path: string): string {
  const r = trimTrailingSlashes(root);
  const p = trimTrailingSlashes(path);
  const prefix = r === "/" ? "/" : `${r}/`;
  return p.startsWith(prefix) && p.length > prefix.length ? p.slice(prefix.length) : p;
}

/**
 * A created text as ms since the epoch; 0 when it does not parse. A
 * date-time without an offset counts as UTC: read as local time, devices in
 * different zones would derive different ids for one entry.
 */
export function createdMs(text: string): number {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?(Z|[+-]\d{2}(?::?\d{2})?)?)?$/i.exec(text);
  if (!m) return 0;
  const [, y, mo, d, h = "0", mi = "0", s = "0", frac = "", zone = ""] = m;
  const nums = [y, mo, d, h, mi, s].map(Number);
  if (nums[1] < 1 || nums[1] > 12 || nums[2] < 1 || nums[2] > 31 || nums[3] > 23 || nums[4] > 59 || nums[5] > 60) return 0;
  let ms = Date.UTC(nums[0], nums[1] - 1, nums[2], nums[3], nums[4], nums[5], Number((frac + "000").slice(0, 3)));
  if (zone && zone.toUpperCase() !== "Z") {
    const sign = zone[0] === "-" ? -1 : 1;
    const digits = zone.slice(1).replace(":", "");
    const offset = Number(digits.slice(0, 2)) * 60 + Number(digits.slice(2) || "0");
    ms -= sign * offset * 60_000;
  }
  const check = new Date(Date.UTC(nums[0], nums[1] - 1, nums[2]));
  if (check.getUTCDate() !== nums[2]) return 0;
  return Number.isFinite(ms) ? Math.max(0, ms) : 0;
}

function createdText(text: string): string {
  const fm = FRONT_MATTER.exec(text);
  if (!fm) return "";
  const line = fm[3].split(/\r?\n/).find((l) => l.startsWith("created:"));
  if (line === undefined) return "";
  let value = line.slice("created:".length).trim();
  if (value.startsWith('"')) value = value.slice(1);
  if (value.endsWith('"')) value = value.slice(0, -1);
  return value;
}

export async function deriveKbId(text: string, relativePath: string): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(relativePath)));
  return encodeUlid(createdMs(createdText(text)), digest.subarray(0, 10));
}

export function stampKbId(text: string, id: string, title: string): string {
  const fm = FRONT_MATTER.exec(text);
  if (!fm) {
    const le = text.includes("\r\n") ? "\r\n" : "\n";
    return ["---", `id: ${id}`, `schema: ${KB_SCHEMA}`, `title: ${quoteScalar(title)}`, "---", ""].join(le) + text;
  }
  const [whole, bom = "", le, body, closing] = fm;
  const kept = body.split(/\r?\n/).filter((l) => !/^(id|schema)\s*:/i.test(l));
  const block = [`${bom}---`, `id: ${id}`, `schema: ${KB_SCHEMA}`, ...kept, "---"].join(le);
  return block + (closing ? le : "") + text.slice(whole.length);
}

function escapeRegExp(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** Rewrites inline links naming an old file of the same folder to its new name. */
export function rewriteKbLinks(text: string, renames: ReadonlyMap<string, string>): string {
  let out = text;
  for (const [oldName, newName] of renames) {
    const forms = new Set([oldName, encodeURI(oldName)]);
    for (const form of forms) {
      const pattern = new RegExp(`\\]\\((\\./)?<?${escapeRegExp(form)}>?(#[^)\\s]*)?\\)`, "g");
      out = out.replace(pattern, (_m, dot: string | undefined, frag: string | undefined) => `](${dot ?? ""}${newName}${frag ?? ""})`);
    }
  }
  return out;
}

function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export async function convertKbEntries(root: string, io: KbConvertIo): Promise<KbConvertResult> {
  const result: KbConvertResult = { converted: 0, healed: 0, skippedConflicts: 0, failed: [] };
  const renames = new Map<string, Map<string, string>>();
  for (const item of await io.list()) {
    if (!item.needsConversion) continue;
    if (item.conflictOf) {
      result.skippedConflicts++;
      continue;
    }
    try {
      const text = await io.read(item.path);
      const name = baseName(item.path);
      const stem = name.toLowerCase().endsWith(".md") ? name.slice(0, -3) : name;
      if (isUlid(stem)) {
        const healed = stampKbId(text, stem, item.title);
        if (healed !== text) await io.write(item.path, healed);
        result.healed++;
        continue;
      }
      const id = await deriveKbId(text, kbRelativePath(root, item.path));
      if (!isUlid(id)) throw new Error("could not make an id");
      const newText = stampKbId(text, id, stem);
      const newName = `${id}.md`;
      const folder = folderOf(item.path);
      const newPath = folder === "" ? newName : folder === "/" ? `/${newName}` : `${folder}/${newName}`;
      if (await io.exists(newPath)) {
        // Another device converted it already: the same text means the same entry.
        if ((await io.read(newPath)) !== newText) throw new Error(`${newName} already exists with different text`);
      } else {
        await io.write(newPath, newText);
      }
      await io.remove(item.path);
      result.converted++;
      if (!renames.has(folder)) renames.set(folder, new Map());
      renames.get(folder)!.set(name, newName);
    } catch (e) {
      result.failed.push(`${item.title || item.filename}: ${message(e)}`);
    }
  }
  if (renames.size) {
    for (const item of await io.list().catch(() => [] as KbItem[])) {
      const table = renames.get(folderOf(item.path));
      if (!table) continue;
      try {
        const text = await io.read(item.path);
        const next = rewriteKbLinks(text, table);
        if (next !== text) await io.write(item.path, next);
      } catch {
        // A link left unrewritten still names a file in the trash; nothing is lost.
      }
    }
  }
  return result;
}
