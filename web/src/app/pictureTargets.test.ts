// Where a picture goes, for each document the window can show: a note in a
// tab (saved or not) and a knowledge-base entry (saved or not), for a paste,
// a picture browsed for, and a QR code. The core is a fake that answers the
// name it was asked to write.
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { browseForImage, pasteInto } from "../pictures/picturePaste";
import { qrInsertion } from "../qr/useQr";
import { shownDocument, type ShownState } from "./pictureTargets";

vi.mock("../qr/qrRender", () => ({ renderQrPngBase64: async () => "UVI=" }));

let ipc: FakeIpc | null = null;
afterEach(() => {
  ipc?.remove();
  ipc = null;
});

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);
const b64 = btoa(String.fromCharCode(...PNG));
const tab = { id: "t1", path: "/v/notes/a.md" };
const base: ShownState = { kbShown: false, entry: null, kbRoot: "/kb/", activeTab: tab, kbEditorId: "kb" };

// [case, window state, paste inserts, its folder, browse answers, its copy folder, QR inserts, its folder]
const CASES: [string, ShownState, string, string | null, string, string | null, string, string | null][] = [
  ["saved tab", base, "![](assets/pasted.png)", "/v/notes/assets", "assets/p.png", "/v/notes/assets", "![QR: hi](assets/qr-hi.png)", "/v/notes/assets"],
  [
    "unsaved tab",
    { ...base, activeTab: { id: "t2", path: null } },
    `![](data:image/png;base64,${b64})`,
    null,
    `data:image/png;base64,${b64}`,
    null,
    "![QR: hi](data:image/png;base64,UVI=)",
    null,
  ],
  // The tab under the knowledge base is never the target.
  ["saved entry", { ...base, kbShown: true, entry: { path: "/kb/sub/01J.md" } }, "![](assets/pasted.png)", "/kb/sub/assets", "assets/p.png", "/kb/sub/assets", "![QR: hi](assets/qr-hi.png)", "/kb/sub/assets"],
  // An unsaved entry's pasted and browsed pictures go to the knowledge base; a QR code waits in the text, as for a note.
  ["unsaved entry", { ...base, kbShown: true, entry: { path: null } }, "![](assets/pasted.png)", "/kb/assets", "assets/p.png", "/kb/assets", "![QR: hi](data:image/png;base64,UVI=)", null],
];

describe("picture targets", () => {
  it.each(CASES)("%s", async (_, state, pasted, pasteDir, browsed, copyDir, qr, qrDir) => {
    ipc = installFakeIpc({
      save_image_bytes: (a) => `${a.stem}.${a.ext}`,
      copy_file_into: (a) => String(a.src).slice(String(a.src).lastIndexOf("/") + 1),
      "plugin:dialog|open": () => "/pics/p.png",
    });
    vi.spyOn(globalThis, "fetch").mockImplementation(async () => new Response(PNG, { headers: { "content-type": "image/png" } }));
    const doc = shownDocument(state)!;
    expect(doc.id).toBe(state.kbShown ? "kb" : state.activeTab!.id);

    const paste = await pasteInto({ ...doc, kind: "markdown" }, { html: "", file: new Blob([PNG], { type: "image/png" }) }, { pasteWebAsMarkdown: true, htmlImageMaxMB: 2 });
    expect(paste.insert).toBe(pasted);
    expect(ipc.callsTo("save_image_bytes").map((a) => a.destDir)).toEqual(pasteDir ? [pasteDir] : []);

    const said: string[] = [];
    expect(await browseForImage(doc, (t) => said.push(t), async () => "/pics/p.png"), said.join()).toBe(browsed);
    expect(ipc.callsTo("copy_file_into").map((a) => a.destDir)).toEqual(copyDir ? [copyDir] : []);

    const before = ipc.callsTo("save_image_bytes").length;
    expect((await qrInsertion({ kind: "text", text: "hi" }, doc.path)).text).toBe(qr);
    expect(ipc.callsTo("save_image_bytes").slice(before).map((a) => a.destDir)).toEqual(qrDir ? [qrDir] : []);
  });

  it("nothing is a target while the knowledge base shows no entry, or no tab is open", () => {
    expect(shownDocument({ ...base, kbShown: true })).toBeNull();
    expect(shownDocument({ ...base, activeTab: null })).toBeNull();
  });
});
