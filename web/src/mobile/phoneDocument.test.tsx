// The phone's document screen over a fake core: the formatting toolbar, the
// syntax bar with Beautify, pictures and QR codes stored beside the note,
// the outline sheet, and the screen following a shrinking viewport.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EditorView } from "@codemirror/view";
import { undo } from "@codemirror/commands";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { makeExtPath } from "../platform/extVault";
import { click, mount, typeInto, until, type Mounted } from "../ui/testing/render";
import { MobileApp } from "./MobileApp";
import { keyboardHeight } from "./useKeyboardHeight";
import { pictureInsertion } from "./useMobileEditTools";

const downscale = vi.hoisted(() => vi.fn());
vi.mock("../pictures/htmlImages", async (original) => ({ ...(await original<typeof import("../pictures/htmlImages")>()), downscaleToJpeg: downscale }));

const NOTES = "/ws/notes";
const KB = "/ws/knowledge";

let m: Mounted | undefined;
let ipc: FakeIpc | undefined;
let restoreLayout: (() => void) | undefined;

beforeEach(() => {
  downscale.mockReset();
  downscale.mockResolvedValue({ base64: "AAAA", ext: "jpg", bytes: 3 });
  // jsdom lays nothing out: the outline's list gets the height a phone would give it.
  const height = Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight")!;
  Object.defineProperty(Element.prototype, "clientHeight", {
    configurable: true,
    get(this: Element) {
      return this.classList.contains("outline-list") ? 600 : height.get!.call(this);
    },
  });
  restoreLayout = () => Object.defineProperty(Element.prototype, "clientHeight", height);
});

afterEach(() => {
  m?.unmount();
  m = undefined;
  ipc?.remove();
  ipc = undefined;
  restoreLayout?.();
  localStorage.clear();
});

type Answer = (args: Record<string, unknown>) => unknown;

interface Core {
  files: Record<string, string>;
  saveImage?: Answer;
  more?: Record<string, Answer>;
}

function core({ files, saveImage, more }: Core): FakeIpc {
  return installFakeIpc({
    ...more,
    mobile_roots: () => ({ notesRoot: NOTES, kbRoot: KB }),
    mobile_list_dir: ({ dir }) =>
      dir === NOTES ? Object.keys(files).map((name) => ({ name, path: `${NOTES}/${name}`, isDir: false, isPlan: false, mtimeMs: 1 })) : [],
    read_text_file: ({ path }) => {
      const name = String(path).slice(NOTES.length + 1);
      if (name in files) return files[name];
      throw "No such file or directory (os error 2)";
    },
    write_text_file: () => null,
    kb_list: () => [],
    kb_create: ({ root, filename }) => `${root}/${filename}`,
    save_image_bytes: saveImage ?? (({ stem, ext }) => `${stem}.${ext}`),
  });
}

function tap(el: Element) {
  for (const type of ["pointerdown", "pointerup"]) {
    const e = new MouseEvent(type, { bubbles: true, clientX: 10, clientY: 10 });
    Object.defineProperty(e, "pointerId", { value: 1 });
    act(() => void el.dispatchEvent(e));
  }
}

function drag(el: Element, dy: number) {
  const at = (type: string, y: number) => {
    const e = new MouseEvent(type, { bubbles: true, clientX: 10, clientY: y });
    Object.defineProperty(e, "pointerId", { value: 1 });
    act(() => void el.dispatchEvent(e));
  };
  at("pointerdown", 100);
  at("pointermove", 100 + dy / 2);
  at("pointermove", 100 + dy);
  at("pointerup", 100 + dy);
}

const view = () => EditorView.findFromDOM(document.querySelector<HTMLElement>(".mobile-doc .cm-editor")!)!;
const text = () => view().state.doc.toString();
const status = () => document.querySelector(".mobile-status")?.textContent ?? "";
const byTitle = (title: string) => m!.get<HTMLButtonElement>(`.mobile-doc button[title="${title}"]`);

/** Opens `name` from the Files list; for editing unless `read`. */
async function open(name: string, { read = false } = {}) {
  m ??= mount(<MobileApp />);
  const row = await until(() => [...document.querySelectorAll(".mobile-list .swipe-face")].find((r) => r.textContent?.includes(name.replace(/\.md$/, ""))), `the row of ${name}`);
  tap(row);
  await until(() => document.querySelector(".mobile-doc .mobile-title")?.textContent === name && document.querySelector(".mobile-doc .cm-editor"), "the document");
  if (read) return;
  click(m.get(".mobile-doc [aria-label=Edit]"));
  await until(() => document.querySelector(".mobile-doc .tb") && document.querySelector(".mobile-doc .cm-editor"), "the editing bars");
}

function select(from: number, to: number) {
  act(() => view().dispatch({ selection: { anchor: from, head: to } }));
}

function pickPicture() {
  const input = m!.get<HTMLInputElement>(".mobile-picture-input");
  const file = new File([new Uint8Array([1, 2, 3])], "photo.png", { type: "image/png" });
  Object.defineProperty(input, "files", { configurable: true, value: [file] });
  act(() => void input.dispatchEvent(new Event("change", { bubbles: true })));
  return file;
}

describe("the formatting toolbar on a note", () => {
  it.each([
    ["Bold (Ctrl+B)", "**word**"],
    ["Italic (Ctrl+I)", "_word_"],
    ["Bullet list", "- word"],
    ["Quote", "> word"],
  ])("%s formats the selection, Undo takes it back, and the result is saved", async (title, formatted) => {
    ipc = core({ files: { "a.md": "word" } });
    await open("a.md");
    select(0, 4);
    click(byTitle(title));
    expect(text()).toBe(formatted);
    const saved = await until(() => ipc!.callsTo("write_text_file").find((c) => c.content === formatted), "the autosave");
    expect(saved.path).toBe(`${NOTES}/a.md`);
    click(byTitle("Undo (Ctrl+Z)"));
    expect(text()).toBe("word");
    click(byTitle("Redo (Ctrl+Y)"));
    expect(text()).toBe(formatted);
  });

  it("is not there while reading, nor on a text file, which gets the syntax bar instead", async () => {
    ipc = core({ files: { "a.md": "word", "b.txt": "plain" } });
    await open("a.md", { read: true });
    expect(m!.query(".mobile-doc .formatting-toolbar")).toBeNull();
    click(m!.get(".mobile-doc [aria-label=Back]"));
    await open("b.txt");
    expect(m!.query(".mobile-doc .formatting-toolbar")).toBeNull();
    expect(m!.get<HTMLSelectElement>("[aria-label='Syntax highlighting language']").value).toBe("Plain Text");
    expect(m!.query(".mobile-doc [aria-label=Beautify]")).toBeNull();
    expect(m!.query(".mobile-doc [aria-label=Outline]")).toBeNull();
  });
});

describe("the token generator", () => {
  it.each([
    [false, "Generated, inserted and copied"],
    [true, "Generated and inserted (could not copy it)"],
  ])("puts a token at the caret and says whether it was copied (clipboard refuses: %s)", async (refuse, said) => {
    const copied: string[] = [];
    ipc = core({
      files: { "a.md": "ab" },
      more: {
        "plugin:clipboard-manager|write_text": ({ text }) => {
          if (refuse) throw "no clipboard owner";
          copied.push(String(text));
          return null;
        },
      },
    });
    await open("a.md");
    select(1, 1);
    click(m!.get(".mobile-doc [aria-label='Generate password or token']"));
    await until(() => status() === said, "the status");
    const token = text().slice(1, -1);
    expect(text()).toBe(`a${token}b`);
    expect(token.length).toBeGreaterThan(8);
    expect(copied).toEqual(refuse ? [] : [token]);
  });
});

describe("the syntax bar", () => {
  it("beautifies JSON in one undoable step and says so", async () => {
    ipc = core({ files: { "data.json": '{"a":1,"b":[2]}' } });
    await open("data.json");
    expect(m!.get<HTMLSelectElement>("[aria-label='Syntax highlighting language']").value).toBe("JSON");
    click(m!.get(".mobile-doc [aria-label=Beautify]"));
    await until(() => status() === "Formatted as JSON", "the status");
    expect(text()).toBe('{\n  "a": 1,\n  "b": [\n    2\n  ]\n}\n');
    act(() => void undo(view()));
    expect(text()).toBe('{"a":1,"b":[2]}');
  });

  it("leaves broken JSON as it is and shows the parser's complaint", async () => {
    ipc = core({ files: { "bad.json": '{"a":' } });
    await open("bad.json");
    click(m!.get(".mobile-doc [aria-label=Beautify]"));
    await until(() => status().startsWith("Format failed: "), "the failure");
    expect(text()).toBe('{"a":');
  });

  it("offers Beautify once the chosen language can be formatted", async () => {
    ipc = core({ files: { "feed.txt": "<a><b/></a>" } });
    await open("feed.txt");
    expect(m!.query(".mobile-doc [aria-label=Beautify]")).toBeNull();
    const choice = m!.get<HTMLSelectElement>("[aria-label='Syntax highlighting language']");
    act(() => {
      choice.value = "XML";
      choice.dispatchEvent(new Event("change", { bubbles: true }));
    });
    click(m!.get(".mobile-doc [aria-label=Beautify]"));
    await until(() => status() === "Formatted as XML", "the status");
    expect(text()).toBe("<a>\n  <b/>\n</a>");
  });
});

describe("pictures", () => {
  it("stores a picked picture scaled down in assets beside the note and links it at the caret", async () => {
    ipc = core({ files: { "a.md": "Hello world" } });
    await open("a.md");
    select(5, 5);
    click(byTitle("Image"));
    const file = pickPicture();
    await until(() => status() === "Image added", "the status");
    expect(downscale).toHaveBeenCalledWith(file, 4096, 0.9);
    expect(ipc.callsTo("save_image_bytes")).toEqual([{ destDir: `${NOTES}/assets`, stem: "img", ext: "jpg", dataBase64: "AAAA" }]);
    expect(text()).toBe("Hello![](assets/img.jpg) world");
  });

  it("says why a picture could not be stored and leaves the text alone", async () => {
    ipc = core({
      files: { "a.md": "Hello" },
      saveImage: () => {
        throw "No space left on device (os error 28)";
      },
    });
    await open("a.md");
    pickPicture();
    await until(() => status() === "Could not add image: No space left on device (os error 28)", "the failure");
    expect(text()).toBe("Hello");
  });

  it("creates a new entry first, so its pictures go into the knowledge base's assets", async () => {
    ipc = core({ files: {} });
    m = mount(<MobileApp />);
    await until(() => document.querySelector(".mobile-tabbar"), "the roots");
    click([...document.querySelectorAll(".mobile-tabbar button")].find((b) => b.textContent === "KB")!);
    click(await until(() => document.querySelector("[aria-label='New entry']"), "the KB list"));
    await until(() => document.querySelector(".mobile-doc .formatting-toolbar"), "the entry's toolbar");
    pickPicture();
    await until(() => status() === "Image added", "the status");
    expect(ipc.callsTo("kb_create")).toHaveLength(1);
    expect(ipc.callsTo("kb_create")[0].root).toBe(KB);
    expect(ipc.callsTo("save_image_bytes")[0].destDir).toBe(`${KB}/assets`);
    expect(text()).toContain("![](assets/img.jpg)");
  });

  it("never hands a picked folder's pseudo path to the byte writer", async () => {
    ipc = core({ files: {} });
    await expect(pictureInsertion(new Blob([]), makeExtPath("bm1", "notes/a.md"))).rejects.toThrow("External-folder vaults are only available on iOS/iPadOS.");
    expect(ipc.callsTo("save_image_bytes")).toEqual([]);
  });
});

describe("QR codes", () => {
  it("stores the code's picture beside the note and links it with its alt text", async () => {
    ipc = core({ files: { "a.md": "Pay here: " } });
    await open("a.md");
    select(10, 10);
    click(byTitle("QR code"));
    const field = await until(() => [...document.querySelectorAll("label")].find((l) => l.textContent!.startsWith("Text or URL"))?.querySelector("input"), "the QR dialog");
    typeInto(field, "hello");
    click(m!.button("Insert into note"));
    await until(() => status() === "QR code added", "the status");
    const [saved] = ipc.callsTo("save_image_bytes");
    expect(saved).toMatchObject({ destDir: `${NOTES}/assets`, ext: "png" });
    expect(text()).toBe(`Pay here: ![QR: hello](assets/${saved.stem}.png)`);
    expect([...document.querySelectorAll("label")].some((l) => l.textContent!.startsWith("Text or URL"))).toBe(false);
  });
});

describe("the outline", () => {
  const NOTE = "# One\n\ntext\n\n## Two\n\nmore\n\n# Three\nend";
  const rows = () => [...document.querySelectorAll(".mobile-outline-sheet .outline-row .outline-text")].map((r) => r.textContent);

  it("lists the headings in a sheet, and a chosen one flashes in the text without taking the focus", async () => {
    ipc = core({ files: { "a.md": NOTE } });
    await open("a.md", { read: true });
    click(m!.get(".mobile-doc [aria-label=Outline]"));
    await until(() => rows().length === 3, "the headings");
    expect(rows()).toEqual(["One", "Two", "Three"]);
    expect(m!.get(".mobile-doc [aria-label=Outline]").getAttribute("aria-pressed")).toBe("true");
    click([...document.querySelectorAll<HTMLElement>(".mobile-outline-sheet .outline-row")].find((r) => r.textContent!.includes("Three"))!);
    expect(m!.query(".mobile-outline-sheet")).toBeNull();
    expect(m!.get(".cm-outline-flash").textContent).toContain("Three");
    expect(document.activeElement?.closest(".cm-editor")).toBeFalsy();
  });

  it("keeps its depth in the settings", async () => {
    ipc = core({ files: { "a.md": NOTE } });
    await open("a.md");
    click(m!.get(".mobile-doc [aria-label=Outline]"));
    await until(() => rows().length === 3, "the headings");
    const depth = m!.get<HTMLSelectElement>("[aria-label='How deep the outline goes']");
    act(() => {
      depth.value = "1";
      depth.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(rows()).toEqual(["One", "Three"]);
    expect(localStorage.getItem("velmor.outline.depth")).toBe("1");
  });

  it.each([
    [50, true],
    [120, false],
  ])("stays open after its handle is dragged down %i px: %s", async (dy, stays) => {
    ipc = core({ files: { "a.md": NOTE } });
    await open("a.md", { read: true });
    click(m!.get(".mobile-doc [aria-label=Outline]"));
    drag(m!.get(".mobile-sheet-handle"), dy);
    expect(!!m!.query(".mobile-outline-sheet")).toBe(stays);
  });

  it("closes on a tap beside the sheet, and with the document it was opened over", async () => {
    ipc = core({ files: { "a.md": NOTE, "b.md": "# Bee" } });
    await open("a.md", { read: true });
    click(m!.get(".mobile-doc [aria-label=Outline]"));
    tap(m!.get(".mobile-outline-sheet .outline-head"));
    expect(m!.query(".mobile-outline-sheet")).not.toBeNull();
    tap(m!.get(".mobile-outline-backdrop"));
    expect(m!.query(".mobile-outline-sheet")).toBeNull();

    click(m!.get(".mobile-doc [aria-label=Outline]"));
    click(m!.get(".mobile-doc [aria-label=Back]"));
    await until(() => !document.querySelector(".mobile-doc"), "the list");
    await open("b.md", { read: true });
    expect(m!.query(".mobile-outline-sheet")).toBeNull();
  });
});

describe("the outline on a tablet", () => {
  /** A tablet-sized window whose document body is `width` px wide. */
  function tablet(width: number): () => void {
    const matchMedia = window.matchMedia;
    window.matchMedia = ((query: string) => ({ matches: true, media: query, addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
    const rect = Element.prototype.getBoundingClientRect;
    Element.prototype.getBoundingClientRect = function (this: Element) {
      return this.classList.contains("mobile-doc-body") ? new DOMRect(0, 0, width, 600) : rect.call(this);
    };
    return () => {
      window.matchMedia = matchMedia;
      Element.prototype.getBoundingClientRect = rect;
    };
  }

  it.each([
    [850, ".outline-panel--docked", true],
    [800, ".mobile-outline-sheet .outline-panel--sheet", false],
  ])("pinned, with a body %i px wide, shows as %s", async (width, shownAs, staysForNext) => {
    localStorage.setItem("velmor.outline.pinned", "true");
    const restore = tablet(width);
    try {
      ipc = core({ files: { "a.md": "# A", "b.md": "# B" } });
      await open("a.md", { read: true });
      click(m!.get(".mobile-doc [aria-label=Outline]"));
      expect(m!.query(shownAs)).not.toBeNull();
      // Only a docked outline stays open for the next document.
      await open("b.md", { read: true });
      expect(!!m!.query(".outline-panel")).toBe(staysForNext);
    } finally {
      restore();
    }
  });
});

describe("a shrinking viewport", () => {
  it.each([
    [800, 800, null],
    [800, 760, null],
    [800, 749, 749],
    [800, 420.4, 420],
    [800, 0, null],
  ])("window %i, viewport %d: keyboard-reduced height %s", (windowHeight, viewport, expected) => {
    expect(keyboardHeight({ height: viewport }, windowHeight)).toBe(expected);
  });

  it("fits the document screen to the visible part while it is short", async () => {
    const viewport = Object.assign(new EventTarget(), { height: window.innerHeight });
    Object.defineProperty(window, "visualViewport", { configurable: true, value: viewport });
    try {
      ipc = core({ files: { "a.md": "text" } });
      await open("a.md");
      const doc = m!.get(".mobile-doc");
      expect(doc.classList.contains("keyboard-up")).toBe(false);

      viewport.height = window.innerHeight - 300;
      act(() => void viewport.dispatchEvent(new Event("resize")));
      expect(doc.classList.contains("keyboard-up")).toBe(true);
      expect(m!.get<HTMLElement>(".mobile-app").style.height).toBe(`${window.innerHeight - 300}px`);
      expect(m!.get<HTMLElement>(".mobile-doc").style.height).toBe(`${window.innerHeight - 300}px`);

      viewport.height = window.innerHeight;
      act(() => void viewport.dispatchEvent(new Event("scroll")));
      expect(doc.classList.contains("keyboard-up")).toBe(false);
      expect(m!.get<HTMLElement>(".mobile-app").style.height).toBe("");
    } finally {
      delete (window as { visualViewport?: unknown }).visualViewport;
    }
  });
});

describe("a note's row while the note is saved", () => {
  // A tablet-sized window, where the folder's list stays beside the document.
  let matchMedia: typeof window.matchMedia;
  beforeEach(() => {
    matchMedia = window.matchMedia;
    window.matchMedia = ((query: string) => ({ matches: true, media: query, addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
  });
  afterEach(() => {
    window.matchMedia = matchMedia;
  });

  const entry = (name: string, mtimeMs: number, isDir = false) => ({ name, path: `${NOTES}/${name}`, isDir, isPlan: false, mtimeMs });
  const rows = () => [...document.querySelectorAll(".mobile-list .mobile-row")].map((r) => `${r.querySelector(".mobile-list-name")?.textContent}${r.querySelector(".mobile-badge") ? " (Plan)" : ""}`);

  it.each([
    ["its time read alone, without listing the folder again", () => ({ mtime_ms: 400, size: 20 }), ["sub", "c (Plan)", "a", "b"], 1],
    ["the folder listed again when its time cannot be read", () => { throw "No such file or directory (os error 2)"; }, ["sub", "a", "b", "c"], 2],
  ])("moves to the top of the files with %s", async (_, fileStat, shown, listings) => {
    const files: Record<string, string> = { "a.md": "A", "b.md": "B", "c.md": "C" };
    ipc = installFakeIpc({
      mobile_roots: () => ({ notesRoot: NOTES, kbRoot: KB }),
      mobile_list_dir: ({ dir }) => (dir === NOTES ? [entry("sub", 500, true), entry("a.md", 300), entry("b.md", 200), entry("c.md", 100)] : []),
      read_text_file: ({ path }) => files[String(path).slice(NOTES.length + 1)],
      write_text_file: () => null,
      file_stat: fileStat,
      kb_list: () => [],
    });
    await open("c.md");
    expect(rows()).toEqual(["sub", "a", "b", "c"]);
    act(() => view().dispatch({ changes: { from: 0, insert: "```velmor-plan\n```\n" } }));
    await until(() => ipc!.callsTo("write_text_file").length === 1, "the autosave");
    await until(() => JSON.stringify(rows()) === JSON.stringify(shown) && ipc!.callsTo("mobile_list_dir").length === listings, "the row as saved");
    expect(rows()).toEqual(shown);
  });
});
