// Sample answers for the phone layout in a plain browser with
// "velmor.mobileMock" set (never inside the shell: `isMobileMock`).

import type { MobileEntry, MobileRoots } from "../platform/commands";

export const MOCK_ROOTS: MobileRoots = { notesRoot: "/mock/notes", kbRoot: "/mock/knowledge" };

const HOUR = 3_600_000;
const loadedAt = Date.now();

const SAMPLE: readonly [string, boolean, boolean, number][] = [
  ["work", true, false, 3],
  ["roadmap.md", false, true, 2],
  ["meeting-notes.md", false, false, 26],
  ["ideas.md", false, false, 144],
  ["config.json", false, false, 288],
  ["approval.drawio", false, false, 30],
];

export function mockListing(dir: string): MobileEntry[] {
  if (dir !== MOCK_ROOTS.notesRoot) return [];
  return SAMPLE.map(([name, isDir, isPlan, hours]) => ({
    name,
    path: `${dir}/${name}`,
    isDir,
    isPlan,
    mtimeMs: loadedAt - hours * HOUR,
  }));
}

const DRAWIO_SAMPLE = `<mxfile><diagram id="p1" name="Page 1"><mxGraphModel><root><mxCell id="0"/><mxCell id="1" parent="0"/><mxCell id="2" value="Request" vertex="1" parent="1"><mxGeometry x="40" y="40" width="120" height="60" as="geometry"/></mxCell></root></mxGraphModel></diagram><diagram id="p2" name="Page 2"><mxGraphModel><root><mxCell id="0"/><mxCell id="1" parent="0"/><mxCell id="2" value="Approved" vertex="1" parent="1"><mxGeometry x="40" y="40" width="120" height="60" as="geometry"/></mxCell></root></mxGraphModel></diagram></mxfile>`;

export function mockText(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  if (name.toLowerCase().endsWith(".drawio")) return DRAWIO_SAMPLE;
  return `# ${name}\n\nMock content for browser preview.\n\n- item one\n- item two\n`;
}
