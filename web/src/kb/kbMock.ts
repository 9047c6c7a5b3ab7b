// The knowledge base's sample answers for the phone layout in a plain
// browser under "velmor.mobileMock" (never inside the shell).

import type { KbItem } from "../platform/commands";

const SAMPLE_ID = "01JCF3ZK8Q5V2M7XWE9R4T6YHN";
const HOUR = 3_600_000;
const DAY = 24 * HOUR;

export function sampleKbItems(root: string, now: number = Date.now()): KbItem[] {
  const base = { tags: [] as string[], type: "work", status: "curated", id: "", needsConversion: false, createdMs: now, updatedMs: now };
  const at = (filename: string, title: string, over: Partial<KbItem>): KbItem => ({ ...base, path: `${root}/${filename}`, filename, title, ...over });
  const conflictName = `${SAMPLE_ID} (conflict iPhone 1794200000).md`;
  return [
    at(`${SAMPLE_ID}.md`, "Printer setup", { id: SAMPLE_ID, tags: ["it", "howto"], createdMs: now - DAY, updatedMs: now - 2 * HOUR }),
    at(conflictName, "Printer setup", { id: SAMPLE_ID, conflictOf: `${SAMPLE_ID}.md`, conflictTag: "iPhone 1794200000", createdMs: now - DAY }),
    at("01JCF40000000000000000000A.md", "Call the bank", { status: "inbox", type: "personal", createdMs: now - 2 * DAY }),
    at("01JCF40000000000000000000B.md", "Team phone numbers", { tags: ["contacts"], createdMs: now - 5 * DAY }),
    at("2026-10-02-0915-note.md", "Reading list", { tags: ["books"], type: "personal", needsConversion: true, createdMs: now - 30 * DAY }),
  ];
}

export function sampleKbSearch(root: string, query: string): KbItem[] {
  const q = query.toLowerCase();
  return sampleKbItems(root)
    .filter((i) => i.title.toLowerCase().includes(q))
    .map((i) => ({ ...i, snippet: i.title }));
}

export function sampleKbText(path: string): string {
  const line = path.includes("(conflict") ? "This is the other device's version." : "This is a sample entry for browser preview.";
  return `---\ntitle: Sample entry\n---\n\n${line}\n`;
}
