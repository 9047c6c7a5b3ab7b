// The picture widget and its bar on a real editor view in jsdom.
import { EditorSelection, EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { ensureSyntaxTree } from "@codemirror/language";
import { afterEach, describe, expect, it, vi } from "vitest";
import { livePreview } from "./livePreview";
import { markdownSetup } from "./markdownSetup";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { isDiagramViewerOpen, openMediaViewer } from "../viewer/mediaViewer";
import { diagramEditorAvailable, resetDiagramEditorForTests } from "../platform/diagramEditor";
import { ocrProvider, resetOcrProviderForTests } from "../pictures/ocrClient";

// jsdom lays nothing out; scrolling the extracted text into view only needs these to exist.
Range.prototype.getClientRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getBoundingClientRect = () => new DOMRect();

const views: EditorView[] = [];
let ipc: FakeIpc | null = null;
afterEach(() => {
  // An open picture bar's closing timer would otherwise fire after the test's document is gone.
  document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  while (views.length) views.pop()!.destroy();
  openMediaViewer([], 0, null);
  ipc?.remove();
  ipc = null;
  resetOcrProviderForTests();
  document.body.textContent = "";
});

const PIXEL = "data:image/png;base64,iVBORw0KGgo=";

function open(doc: string, { documentPath = null as string | null, reading = false } = {}): EditorView {
  const parent = document.body.appendChild(document.createElement("div"));
  const state = EditorState.create({
    doc,
    selection: EditorSelection.cursor(doc.length),
    extensions: [markdownSetup(), livePreview({ documentPath }), reading ? [EditorState.readOnly.of(true), EditorView.editable.of(false)] : []],
  });
  ensureSyntaxTree(state, state.doc.length, 5000);
  const view = new EditorView({ state, parent });
  views.push(view);
  return view;
}

const press = (el: Element, detail = 1) => el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, detail }));
const barLinks = (view: EditorView) => Array.from(view.contentDOM.querySelectorAll(".cm-md-image-bar .cm-md-image-link"), (b) => b.textContent);
const link = (view: EditorView, text: string) =>
  Array.from(view.contentDOM.querySelectorAll(".cm-md-image-bar .cm-md-image-link")).find((b) => b.textContent === text)!;

describe("picture widget", () => {
  it("loads direct sources as written and relative ones through the asset address of the note's folder", async () => {
    ipc = installFakeIpc();
    const view = open(`![web](https://x.test/a.png) ![e](${PIXEL})\n\n![rel](img/My%20P.png)\n\nx`, { documentPath: "/v/Notes/n.md" });
    const imgs = () => Array.from(view.contentDOM.querySelectorAll<HTMLImageElement>(".cm-md-image img"));
    await expect.poll(() => imgs().map((i) => i.getAttribute("src"))).toEqual([
      "https://x.test/a.png",
      PIXEL,
      `velmor-asset://localhost/${encodeURIComponent("/v/Notes/img/My%20P.png")}`,
    ]);
    expect(imgs()[2].dataset.velmorImage).toBe("/v/Notes/img/My%20P.png");
  });

  it("offers the bar's actions by source and note, and toggles on a second press", () => {
    const cases: [string, string | null, string[], string][] = [
      [`![e](${PIXEL})`, "/v/n.md", ["Zoom", "Edit alt", "Move to ./assets", "Remove"], "(embedded image)"],
      [`![e](${PIXEL})`, null, ["Zoom", "Edit alt", "Remove"], "(embedded image)"],
      [`![e](${PIXEL})`, "velmor-vault://b1/n.md", ["Zoom", "Edit alt", "Remove"], "(embedded image)"],
      ["![w](https://x.test/dir/pic.png)", "/v/n.md", ["Zoom", "Edit alt", "Remove"], "pic.png"],
    ];
    for (const [doc, path, links, name] of cases) {
      const view = open(`${doc}\n\nx`, { documentPath: path });
      const span = view.contentDOM.querySelector(".cm-md-image")!;
      press(span);
      expect(barLinks(view), doc).toEqual(links);
      expect(view.contentDOM.querySelector(".cm-md-image-bar-name")?.textContent).toBe(name);
      expect(span.classList.contains("cm-md-image-active")).toBe(true);
      // The caret did not move into the picture.
      expect(view.state.selection.main.head).toBe(view.state.doc.length);
      press(span);
      expect(view.contentDOM.querySelector(".cm-md-image-bar")).toBeNull();
      expect(span.classList.contains("cm-md-image-active")).toBe(false);
    }
  });

  it("Edit alt writes alt and source only, dropping brackets and the title; Remove deletes the picture", () => {
    const view = open('before ![old](https://x.test/p.png "T") after\n\nx');
    press(view.contentDOM.querySelector(".cm-md-image")!);
    press(link(view, "Edit alt"));
    const input = view.contentDOM.querySelector<HTMLInputElement>(".cm-md-image-alt")!;
    expect(input.value).toBe("old");
    input.value = "new [one]";
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    expect(view.state.doc.line(1).text).toBe("before ![new one](https://x.test/p.png) after");
    expect(view.contentDOM.querySelector(".cm-md-image-bar")).toBeNull();

    press(view.contentDOM.querySelector(".cm-md-image")!);
    press(link(view, "Remove"));
    expect(view.state.doc.line(1).text).toBe("before  after");
  });

  it("Escape and a press outside close the bar", () => {
    const view = open("![a](https://x.test/a.png)\n\nx");
    const span = view.contentDOM.querySelector(".cm-md-image")!;
    press(span);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(view.contentDOM.querySelector(".cm-md-image-bar")).toBeNull();
    press(span);
    press(document.body);
    expect(view.contentDOM.querySelector(".cm-md-image-bar")).toBeNull();
  });

  it("Move to ./assets moves every embedded picture, and refuses when the note changed meanwhile", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    ipc = installFakeIpc({ save_image_bytes: async () => (await gate, "image.png") });
    const doc = `![a](${PIXEL})\n\n![b](${PIXEL})\n\nx`;
    const view = open(doc, { documentPath: "/v/n.md" });
    press(view.contentDOM.querySelector(".cm-md-image")!);
    press(link(view, "Move to ./assets"));
    expect(view.contentDOM.querySelector(".cm-md-image-bar")?.textContent).toBe("Moving images to ./assets…");
    release();
    await expect.poll(() => view.state.doc.toString()).toBe("![a](assets/image.png)\n\n![b](assets/image.png)\n\nx");
    expect(ipc.callsTo("save_image_bytes")).toEqual([{ destDir: "/v/assets", stem: "image", ext: "png", dataBase64: "iVBORw0KGgo=" }]);

    const second = open(doc, { documentPath: "/v/n.md" });
    let hold!: () => void;
    const held = new Promise<void>((r) => (hold = r));
    ipc.remove();
    ipc = installFakeIpc({ save_image_bytes: async () => (await held, "image.png") });
    press(second.contentDOM.querySelector(".cm-md-image")!);
    press(link(second, "Move to ./assets"));
    second.dispatch({ changes: { from: second.state.doc.length, insert: "!" } });
    hold();
    await expect.poll(() => second.contentDOM.querySelector(".cm-md-image-bar-note")?.textContent).toBe("The note changed in the meantime. Try again");
    expect(second.state.doc.toString()).toBe(`${doc}!`);
  });

  it("a bar closed by the change it made leaves no timer behind", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      ipc = installFakeIpc({ save_image_bytes: async () => "image.png" });
      const view = open(`![a](${PIXEL})\n\nx`, { documentPath: "/v/n.md" });
      press(view.contentDOM.querySelector(".cm-md-image")!);
      press(link(view, "Move to ./assets"));
      await vi.waitFor(() => expect(view.state.doc.toString()).toBe("![a](assets/image.png)\n\nx"));
      // The moved picture is drawn anew, which closes its bar; a timer left for that bar would fire on a torn-down page.
      expect(view.contentDOM.querySelector(".cm-md-image-bar")).toBeNull();
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it("Extract text, offered where an engine is and the picture is on this device, puts the text under the picture", async () => {
    const read: Record<string, () => string> = { "/v/img/a.png": () => "  Line one\nLine two \n" };
    ipc = installFakeIpc({
      ocr_provider: () => "tesseract",
      ocr_image: (a) => read[a.path as string](),
      ocr_image_data: () => " \n",
    });
    const view = open("Intro ![a](img/a.png) tail\n\nx", { documentPath: "/v/n.md" });
    press(view.contentDOM.querySelector(".cm-md-image")!);
    await expect.poll(() => barLinks(view)).toEqual(["Zoom", "Edit alt", "Extract text", "Remove"]);
    expect(view.contentDOM.querySelector(".cm-md-image-bar")?.textContent).toBe("a.pngZoom|Edit alt|Extract text|Remove");
    press(link(view, "Extract text"));
    expect(view.contentDOM.querySelector(".cm-md-image-bar-note")?.textContent).toBe("Extracting text…");
    await expect.poll(() => view.state.doc.toString()).toBe("Intro ![a](img/a.png) tail\n\nLine one\nLine two\n\nx");
    expect(view.contentDOM.querySelector(".cm-md-image-bar")).toBeNull();

    // An embedded picture goes as its bytes; blank text is no text.
    const embedded = open(`![e](${PIXEL})\n\nx`, { documentPath: "/v/n.md" });
    press(embedded.contentDOM.querySelector(".cm-md-image")!);
    await expect.poll(() => barLinks(embedded)).toContain("Extract text");
    press(link(embedded, "Extract text"));
    await expect.poll(() => embedded.contentDOM.querySelector(".cm-md-image-bar-note")?.textContent).toBe("No text found in the image");
    expect(embedded.state.doc.toString()).toBe(`![e](${PIXEL})\n\nx`);

    // The engine's refusal is shown as it is.
    read["/v/img/a.png"] = () => {
      throw "Tesseract could not read the image: its header is damaged or of a kind that cannot be read";
    };
    const failing = open("![a](img/a.png)\n\nx", { documentPath: "/v/n.md" });
    press(failing.contentDOM.querySelector(".cm-md-image")!);
    await expect.poll(() => barLinks(failing)).toContain("Extract text");
    press(link(failing, "Extract text"));
    await expect.poll(() => failing.contentDOM.querySelector(".cm-md-image-bar-note")?.textContent).toBe(
      "Tesseract could not read the image: its header is damaged or of a kind that cannot be read",
    );

    // A web picture, or a local one in an unsaved note, has nothing to read from.
    for (const [doc, path] of [["![w](https://x.test/a.png)", "/v/n.md"], ["![a](img/a.png)", null]] as const) {
      const other = open(`${doc}\n\nx`, { documentPath: path });
      press(other.contentDOM.querySelector(".cm-md-image, .cm-md-image-missing")!);
      // The bar asked before this; its answer is in by the time this one is.
      await ocrProvider();
      expect(barLinks(other), doc).not.toContain("Extract text");
    }
  });

  it("without an engine neither the bar nor the viewer offers Extract text", async () => {
    ipc = installFakeIpc({
      ocr_provider: () => {
        throw "Text recognition needs Tesseract's English language data, which is not installed";
      },
    });
    const view = open("![a](img/a.png)\n\nx", { documentPath: "/v/n.md" });
    press(view.contentDOM.querySelector(".cm-md-image")!);
    expect(await ocrProvider()).toBeNull();
    expect(barLinks(view)).toEqual(["Zoom", "Edit alt", "Remove"]);
    expect(view.contentDOM.querySelectorAll(".cm-md-image-sep")).toHaveLength(2);
  });

  it("a double press opens the viewer on the note's pictures at the pressed one; reading form opens on one press", async () => {
    const doc = "![one](https://x.test/1.png)\n\n![](https://x.test/dir/Two%20B.png?x=1)\n\nx";
    const view = open(doc);
    press(view.contentDOM.querySelectorAll(".cm-md-image")[1], 2);
    // The viewer's code arrives as a chunk of its own.
    await expect.poll(() => isDiagramViewerOpen()).toBe(true);
    expect(document.querySelector(".dv-title")?.textContent).toBe("Two B.png");
    expect(document.querySelector(".dv-count")?.textContent).toBe("2 / 2");
    openMediaViewer([], 0, null);

    const reading = open(doc, { reading: true });
    const first = reading.contentDOM.querySelector(".cm-md-image")!;
    expect(first.getAttribute("title")).toBe("Click to zoom");
    press(first);
    await expect.poll(() => document.querySelector(".dv-count")?.textContent).toBe("1 / 2");
  });

  it("a cell's relative picture resolves against the note's folder; unsaved, it shows its alt text", async () => {
    ipc = installFakeIpc();
    const doc = "| a | b |\n|---|---|\n| ![cat](img/c.png) | x |\n\nend";
    const saved = open(doc, { documentPath: "/v/n.md" });
    await expect
      .poll(() => saved.contentDOM.querySelector<HTMLImageElement>(".cm-md-cellimg")?.getAttribute("src"))
      .toBe(`velmor-asset://localhost/${encodeURIComponent("/v/img/c.png")}`);
    const unsaved = open(doc);
    expect(unsaved.contentDOM.querySelector(".cm-md-cellimg-missing")?.textContent).toBe("cat");
  });
});

describe("Edit diagram on the picture bar", () => {
  afterEach(() => resetDiagramEditorForTests());
  const seps = (view: EditorView) => view.contentDOM.querySelectorAll(".cm-md-image-bar .cm-md-image-sep").length;

  it("appears once the editor is known to be there, for a diagram file beside a saved note, and opens it for editing", async () => {
    ipc = installFakeIpc({ diagram_editor_available: () => true, file_stat: () => ({ mtime_ms: 1, size: 1 }) });
    const view = open("![flow](assets/flow.drawio.svg?v=2)\n\nx", { documentPath: "/v/n.md" });
    press(view.contentDOM.querySelector(".cm-md-image")!);
    await expect.poll(() => barLinks(view)).toEqual(["Zoom", "Edit alt", "Edit diagram", "Remove"]);
    expect(seps(view)).toBe(3);
    const heard: unknown[] = [];
    const onLink = (e: WindowEventMap["velmor-open-link"]) => void heard.push(e.detail);
    window.addEventListener("velmor-open-link", onLink);
    press(link(view, "Edit diagram"));
    window.removeEventListener("velmor-open-link", onLink);
    expect(heard).toEqual([{ url: "assets/flow.drawio.svg?v=2", documentPath: "/v/n.md", editDiagram: true }]);
    expect(view.contentDOM.querySelector(".cm-md-image-bar")).toBeNull();
  });

  it("is not offered without the editor, for web sources or for other pictures", async () => {
    const cases: [boolean, string, string | null][] = [
      [false, "![f](flow.drawio.svg)", "/v/n.md"],
      [true, "![f](https://x.test/flow.drawio.svg)", "/v/n.md"],
      [true, "![f](flow.svg)", "/v/n.md"],
    ];
    for (const [available, doc, path] of cases) {
      resetDiagramEditorForTests();
      ipc?.remove();
      ipc = installFakeIpc({ diagram_editor_available: () => available, file_stat: () => ({ mtime_ms: 1, size: 1 }) });
      const view = open(`${doc}\n\nx`, { documentPath: path });
      await expect.poll(() => view.contentDOM.querySelector(".cm-md-image img")?.getAttribute("src")).toBeTruthy();
      press(view.contentDOM.querySelector(".cm-md-image")!);
      // The bar took the editor's answer before this await does: had the editor been offered, it is there now.
      await diagramEditorAvailable();
      expect(barLinks(view), doc).toEqual(["Zoom", "Edit alt", "Remove"]);
      expect(seps(view), doc).toBe(2);
      press(view.contentDOM.querySelector(".cm-md-image")!);
    }
  });
});
