import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { openExternal } from "../platform/files";
import { linkClicks } from "./linkClicks";
import { markdownSetup } from "./markdownSetup";

// jsdom lays nothing out; scrolling to a heading only needs these to exist.
Range.prototype.getClientRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getBoundingClientRect = () => new DOMRect();

vi.mock("../platform/files", () => ({ openExternal: vi.fn(async () => {}) }));

const DOC = ["# One", "[web](https://example.org) [mail](mailto:a@b.c) [file](notes/b.md) [top](#two) [lost](#nowhere) [odd](foo:bar)", "## Two", "plain"].join(
  "\n",
);

let view: EditorView;
let flushed: number;
let opened: unknown[];
const onOpen = (e: Event) => opened.push((e as CustomEvent).detail);

beforeEach(() => {
  flushed = 0;
  opened = [];
  window.addEventListener("velmor-open-link", onOpen);
  view = new EditorView({
    state: EditorState.create({ doc: DOC, extensions: [markdownSetup(), linkClicks({ documentPath: "/v/a.md", flushText: () => flushed++ })] }),
    parent: document.body,
  });
});

afterEach(() => {
  view.destroy();
  window.removeEventListener("velmor-open-link", onOpen);
  vi.restoreAllMocks();
  vi.mocked(openExternal).mockReset();
});

function press(text: string, init: MouseEventInit) {
  vi.spyOn(view, "posAtCoords").mockReturnValue(DOC.indexOf(text) + 1);
  view.contentDOM.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, ...init }));
}

describe("linkClicks", () => {
  const ctrl = { button: 0, ctrlKey: true };
  const meta = { button: 0, metaKey: true };
  it.each([
    ["Ctrl-click on a web link opens it outside", "web", ctrl, { external: "https://example.org" }],
    ["Cmd-click on a mail link opens it outside", "mail", meta, { external: "mailto:a@b.c" }],
    ["Ctrl-click on a path sends it to the root with the note's path", "file", ctrl, { local: { url: "notes/b.md", documentPath: "/v/a.md" } }],
    ["Ctrl-click on an anchor puts the caret on its heading", "top", ctrl, { caret: DOC.indexOf("## Two") }],
    ["Ctrl-click on an anchor without a heading does nothing", "lost", ctrl, {}],
    ["Ctrl-click on a scheme of another program does nothing", "odd", ctrl, {}],
    ["Ctrl-click on plain text does nothing", "plain", ctrl, {}],
    ["a plain click on a link does nothing", "web", { button: 0 }, {}],
    ["a middle click with Ctrl does nothing", "web", { button: 1, ctrlKey: true }, {}],
  ])("%s", (_label, text, init, expected: { external?: string; local?: unknown; caret?: number }) => {
    press(text, init);
    // Every press hands the owner the latest text first.
    expect(flushed).toBe(1);
    expect(opened).toEqual(expected.local ? [expected.local] : []);
    if (expected.caret !== undefined) expect(view.state.selection.main.head).toBe(expected.caret);
    expect(vi.mocked(openExternal).mock.calls).toEqual(expected.external ? [[expected.external]] : []);
  });
});
