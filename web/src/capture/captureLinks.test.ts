import { beforeEach, describe, expect, it } from "vitest";
import {
  CAPTURE_PICTURE_MAX_BYTES,
  captureFileName,
  captureMarkdown,
  createCaptureOps,
  findConnectedApp,
  loadConnectedApps,
  newAppKey,
  parsePictureCaptureLink,
  pictureTypeOf,
  saveConnectedApps,
  type CaptureRoot,
  type CaptureTab,
} from "./captureLinks";
import { captureHotkeyStatus, parseCaptureUrl, separatorText } from "./quickCapture";
import { DEFAULT_CAPTURE_SETTINGS, type CaptureSettings } from "../prefs/captureSettings";
import { parseKbCaptureUrl } from "../kb/kbLinks";
import { parseKbEntry } from "../kb/kbEntries";

const PNG = Uint8Array.of(137, 80, 78, 71, 13, 10, 26, 10);

describe("the link grammar", () => {
  it.each([
    ["velmor:new?content=x", { mode: "new", text: "x" }],
    ["velmor://NEW?content=x", { mode: "new", text: "x" }],
    ["VELMOR://new?content=x", { mode: "new", text: "x" }],
    ["velmor://?text=x", { mode: "new", text: "x" }],
    ["velmor:append?text=a%20b&content=c", { mode: "append", text: "c" }],
    ["velmor://append", { mode: "append", text: "" }],
    ["velmor://append?text=a+b", { mode: "append", text: "a b" }],
    ["velmor://open?content=x", null],
    ["other://new?content=x", null],
    ["not a url", null],
    ["velmor://kb?content=x", null],
  ])("text link %s", (url, expected) => {
    expect(parseCaptureUrl(url)).toEqual(expected);
  });

  it.each([
    ["velmor://new?image=%20/a.png%20&image=&image=/b.jpg&caption=%20Cap%20&source=%20Snap%20&key=%20k1%20&focus=1", { action: "new", images: ["/a.png", "/b.jpg"], caption: "Cap", source: "Snap", key: "k1", focus: true, text: "" }],
    ["velmor:append?image=/a.png&focus=0&content=c&text=t", { action: "append", images: ["/a.png"], focus: false, text: "c" }],
    ["velmor://kb?image=/a.png&title=T&tags=a,%20,b&focus=yes", { action: "kb", title: "T", tags: ["a", "b"] }],
    ["velmor://new?image=%20&content=x", null],
    ["velmor://open?image=/a.png", null],
  ])("picture link %s", (url, expected) => {
    const parsed = parsePictureCaptureLink(url);
    if (expected === null) expect(parsed).toBeNull();
    else expect(parsed).toMatchObject(expected);
    if (parsed && !url.includes("focus=0") && !url.includes("focus=1")) expect(parsed.focus).toBeUndefined();
  });

  it.each([
    ["velmor://KB?content=c&text=t&title=&tags=%20,a,,%20b%20,&type=IDEA&source=S", { content: "c", title: "", tags: ["a", "b"], type: "idea", source: "S" }],
    ["velmor:kb?text=t&type=note&tags=", { content: "t" }],
    ["velmor://kb", { content: "" }],
    ["velmor://new?content=x", null],
    ["https://kb?content=x", null],
  ])("knowledge-base link %s", (url, expected) => {
    expect(parseKbCaptureUrl(url)).toEqual(expected);
  });
});

describe("names and Markdown", () => {
  it.each([
    [Uint8Array.of(137, 80, 78, 71), "png"],
    [Uint8Array.of(255, 216, 255, 224), "jpg"],
    [new TextEncoder().encode("GIF89a"), "gif"],
    [new TextEncoder().encode("RIFF\0\0\0\0WEBPVP8 "), "webp"],
    [new TextEncoder().encode("RIFF\0\0\0\0WAVEfmt "), null],
    [new TextEncoder().encode("hello"), null],
    [new Uint8Array(), null],
  ])("picture type of %j is %s", (bytes, type) => {
    expect(pictureTypeOf(bytes)).toBe(type);
  });

  const at = new Date(2026, 0, 2, 3, 4, 5);
  it.each([
    ["Snap Tool!", "capture-snap-tool-20260102-030405"],
    ["--A..B--", "capture-a-b-20260102-030405"],
    ["ÄÖÜ", "capture-20260102-030405"],
    ["", "capture-20260102-030405"],
    ["x".repeat(30), `capture-${"x".repeat(24)}-20260102-030405`],
  ])("file name for source %j", (source, name) => {
    expect(captureFileName(source, at)).toBe(name);
  });

  it("captureMarkdown", () => {
    expect(captureMarkdown("  text  ", ["a.png", "b.png"], " [my]\ncap ")).toBe("text\n\n![my  cap](a.png)\n\n![my  cap](b.png)");
    expect(captureMarkdown(" ", ["a.png"], "")).toBe("![](a.png)");
    expect(captureMarkdown("t", [], "x")).toBe("t");
    expect([separatorText("rule"), separatorText("newline"), separatorText("blank"), separatorText("other")]).toEqual(["\n\n---\n\n", "\n", "\n\n", "\n\n"]);
  });

  it("connected apps survive only in their stored shape", () => {
    localStorage.clear();
    expect(loadConnectedApps()).toEqual([]);
    localStorage.setItem("velmor.capture.apps", "{not json");
    expect(loadConnectedApps()).toEqual([]);
    localStorage.setItem("velmor.capture.apps", '{"name":"x"}');
    expect(loadConnectedApps()).toEqual([]);
    const good = { name: "Snap", key: newAppKey(), added: "2026-01-01" };
    localStorage.setItem("velmor.capture.apps", JSON.stringify([good, { name: "bad", key: 3, added: "x" }, null]));
    expect(loadConnectedApps()).toEqual([good]);
    saveConnectedApps([good, good]);
    expect(loadConnectedApps()).toHaveLength(2);
    expect(good.key).toMatch(/^vm1-[0-9A-HJKMNP-TV-Z]{26}$/);
    expect(findConnectedApp([good], `  ${good.key} `)).toBe(good);
    expect(findConnectedApp([good], good.key.toLowerCase())).toBeNull();
    expect(findConnectedApp([{ ...good, key: "" }], " ")).toBeNull();
  });

  it.each([
    [{ failed: [], reason: null }, null],
    [{ failed: ["new", "append"], reason: "Could not register: taken" }, "Capture hotkey already in use: new, append"],
    [{ failed: ["new"], reason: "Global shortcuts are not available in this desktop session: they need an X11 session" }, "Global shortcuts are not available in this desktop session: they need an X11 session"],
  ])("shortcut status %j", (registration, status) => {
    expect(captureHotkeyStatus(registration)).toBe(status);
  });
});

/** A root with tabs, a counter, a status line and files, recording what it is asked. */
class FakeRoot implements CaptureRoot {
  tabs: (CaptureTab & { saved: string })[] = [];
  active: string | null = null;
  counter = 1;
  statuses: string[] = [];
  focused = 0;
  files = new Map<string, Uint8Array>();
  saved: string[] = [];
  created: { root: string; filename: string; content: string }[] = [];
  apps = [{ name: "Snap", key: "vm1-KEY", added: "2026-01-01" }];
  kb = "/kb";
  config: CaptureSettings = { ...DEFAULT_CAPTURE_SETTINGS };
  settings = () => this.config;
  activeTab = () => this.tabs.find((t) => t.id === this.active) ?? null;
  setTabText = (id: string, text: string) => {
    this.tabs = this.tabs.map((t) => (t.id === id ? { ...t, content: text } : t));
    this.active = id;
  };
  openNewTab = (name: string, text: string) => {
    const id = `t${this.tabs.length + 1}`;
    this.tabs.push({ id, name, path: null, content: text, saved: "" });
    this.active = id;
  };
  takeUntitledNumber = () => this.counter++;
  setStatus = (t: string) => void this.statuses.push(t);
  focusWindow = () => void this.focused++;
  kbRoot = () => this.kb;
  refreshKb = () => undefined;
  connectedApps = () => this.apps;
  readPictureFile = async (path: string, max: number) => {
    const bytes = this.files.get(path);
    return bytes && bytes.length <= max ? bytes : null;
  };
  saveImage = async (dir: string, stem: string, ext: string) => {
    this.saved.push(`${dir}/${stem}.${ext}`);
    return `${stem}.${ext}`;
  };
  htmlToMarkdown = async (html: string) => html.replace(/<[^>]+>/g, "");
  kbCreate = async (root: string, filename: string, content: string) => {
    this.created.push({ root, filename, content });
    return `${root}/${filename}`;
  };
  now = () => new Date(2026, 0, 2, 3, 4, 5);
  open(name: string, content: string, path: string | null = null) {
    const id = `t${this.tabs.length + 1}`;
    this.tabs.push({ id, name, path, content, saved: content });
    this.active = id;
    return id;
  }
}

describe("the root's capture operations", () => {
  let root: FakeRoot;
  beforeEach(() => {
    root = new FakeRoot();
    root.files.set("/p/a.png", PNG);
    root.files.set("/p/notes.txt", new TextEncoder().encode("hello"));
  });

  it("a new-note link starts a dirty Markdown tab named by the counter", async () => {
    await createCaptureOps(root).routeCaptureLink("velmor://new?content=Hello%20there");
    expect(root.tabs).toMatchObject([{ name: "new-1.md", content: "Hello there", saved: "" }]);
    expect(root.statuses).toEqual(["Captured clipboard to new-1.md"]);
    expect(root.counter).toBe(2);
  });

  it.each([
    ["into a Markdown note after the separator", "a.md", "# Notes\n\n", "blank", "x", "# Notes\n\nx"],
    ["into a Markdown note after a rule", "a.md", "one", "rule", "x", "one\n\n---\n\nx"],
    ["into an HTML page as an escaped paragraph", "a.html", "<h1>Page</h1>", "blank", '<b>x</b> & "y"', '<h1>Page</h1>\n\n<p>&lt;b>x&lt;/b> &amp; &quot;y&quot;</p>'],
    ["into a text file as it is", "a.txt", "", "blank", "<b>x</b>", "<b>x</b>"],
  ])("an append link goes %s", async (_what, name, before, separator, text, after) => {
    root.config = { ...root.config, separator: separator as CaptureSettings["separator"] };
    root.open(name, before, `/notes/${name}`);
    await createCaptureOps(root).routeCaptureLink(`velmor:append?text=${encodeURIComponent(text)}`);
    expect(root.tabs[0].content).toBe(after);
    expect(root.statuses).toEqual([`Appended clipboard to ${name}`]);
  });

  it.each([
    ["markup", "%3Cb%3Ehi%3C%2Fb%3E", "<p>&lt;b>hi&lt;/b></p>"],
    ["a script", "%3Cscript%3Ex%3C%2Fscript%3E", "<p>&lt;script>x&lt;/script></p>"],
    ["an entity and a comparison", "%26amp%3B%20a%20%3E%20b", "<p>&amp;amp; a > b</p>"],
  ])("a new note in the HTML format holds %s as a paragraph of text", async (_what, content, page) => {
    root.config = { ...root.config, format: "html" };
    await createCaptureOps(root).routeCaptureLink(`velmor://new?content=${content}`);
    expect(root.tabs[0]).toMatchObject({ name: "new-1.html", content: page });
  });

  it("empty text, unknown targets and other schemes change nothing", async () => {
    const ops = createCaptureOps(root);
    for (const url of ["velmor://new?content=%20", "velmor://open?content=x", "https://new?content=x"]) await ops.routeCaptureLink(url);
    expect(root.tabs).toEqual([]);
    expect(root.statuses).toEqual(["Nothing to capture: the clipboard is empty or holds no text"]);
  });

  it("pictures from an unknown app are not read", async () => {
    await createCaptureOps(root).routeCaptureLink("velmor://new?image=/p/a.png&key=nope&source=Spy");
    expect(root.tabs).toEqual([]);
    expect(root.statuses).toEqual(["Pictures from Spy were not added: connect the app in Settings > Capture first"]);
  });

  it("counts a text file and a 30 MB picture as unreadable", async () => {
    const big = new Uint8Array(30 * 1024 * 1024);
    big.set(PNG);
    expect(big.length).toBeGreaterThan(CAPTURE_PICTURE_MAX_BYTES);
    root.files.set("/p/big.png", big);
    const ops = createCaptureOps(root);
    await ops.routeCaptureLink("velmor://new?image=/p/a.png&image=/p/notes.txt&image=/p/big.png&key=vm1-KEY");
    expect(root.tabs[0].content).toBe(`![](data:image/png;base64,${btoa(String.fromCharCode(...PNG))})\n`);
    expect(root.statuses).toEqual(["Started new-1.md with 1 picture from Snap (2 could not be read)"]);
    await ops.routeCaptureLink("velmor://new?image=/p/big.png&key=vm1-KEY");
    expect(root.statuses[1]).toBe("Nothing from Snap was added: its pictures could not be read");
  });

  it("two append links while a text tab is active: the first starts a note, the second joins it, in order", async () => {
    root.open("plain.txt", "text", "/notes/plain.txt");
    const ops = createCaptureOps(root);
    await Promise.all([
      ops.routeCaptureLink("velmor://append?image=/p/a.png&key=vm1-KEY&content=first"),
      ops.routeCaptureLink("velmor://append?image=/p/a.png&key=vm1-KEY&content=second"),
    ]);
    expect(root.tabs.map((t) => t.name)).toEqual(["plain.txt", "new-1.md"]);
    expect(root.tabs[0].content).toBe("text");
    const picture = `![](data:image/png;base64,${btoa(String.fromCharCode(...PNG))})`;
    expect(root.tabs[1].content).toBe(`first\n\n${picture}\n\nsecond\n\n${picture}\n`);
    expect(root.statuses).toEqual(["Started new-1.md with 1 picture from Snap", "Added 1 picture from Snap to new-1.md"]);
  });

  it("an HTML target takes pictures under its limit as data URLs with the caption escaped, and a larger one starts a note", async () => {
    const ops = createCaptureOps(root);
    root.open("page.html", "<p>hi</p>", "/site/page.html");
    await ops.routeCaptureLink('velmor://append?image=/p/a.png&key=vm1-KEY&caption=%22%3E%3Cscript%3E&content=%3Ci%3Et%3C%2Fi%3E');
    expect(root.tabs[0].content).toBe(
      `<p>hi</p>\n\n<p>&lt;i>t&lt;/i></p>\n<p><img src="data:image/png;base64,${btoa(String.fromCharCode(...PNG))}" alt="&quot;>&lt;script>"></p>\n`,
    );
    // Over the page's limit (here a tenth of a kilobyte, so the picture stays small).
    root.config = { ...root.config, htmlImageMaxMB: 100 / (1024 * 1024) };
    const over = new Uint8Array(101);
    over.set(PNG);
    root.files.set("/p/over.png", over);
    await ops.routeCaptureLink("velmor://append?image=/p/over.png&key=vm1-KEY");
    expect(root.tabs.map((t) => t.name)).toEqual(["page.html", "new-1.md"]);
    expect(root.statuses[1]).toBe("Started new-1.md with 1 picture from Snap");
  });

  it("a saved Markdown note stores pictures in its assets folder", async () => {
    root.open("a.md", "", "/notes/a.md");
    await createCaptureOps(root).routeCaptureLink("velmor://append?image=/p/a.png&key=vm1-KEY&source=Snap%20Tool");
    expect(root.saved).toEqual(["/notes/assets/capture-snap-tool-20260102-030405.png"]);
    expect(root.tabs[0].content).toBe("![](assets/capture-snap-tool-20260102-030405.png)\n");
  });

  it("knowledge-base links write inbox entries; without a folder they ask for one", async () => {
    const ops = createCaptureOps(root);
    await ops.routeCaptureLink("velmor://kb?content=Body&title=T&tags=a,b&type=idea&source=Web");
    await ops.routeCaptureLink("velmor://kb?image=/p/a.png&key=vm1-KEY&title=Shot&tags=x");
    expect(root.created.map((c) => c.root)).toEqual(["/kb", "/kb"]);
    const first = parseKbEntry(root.created[0].content, "", new Date());
    expect(first.meta).toMatchObject({ title: "T", tags: ["a", "b"], type: "idea", source: "Web", status: "inbox" });
    expect(first.body.trim()).toBe("Body");
    expect(root.created[0].filename).toBe(`${first.meta.id}.md`);
    const second = parseKbEntry(root.created[1].content, "", new Date());
    expect(second.meta).toMatchObject({ title: "Shot", tags: ["x"], source: "Snap", status: "inbox" });
    expect(second.body.trim()).toBe("![](assets/capture-snap-20260102-030405.png)");
    expect(root.saved).toEqual(["/kb/assets/capture-snap-20260102-030405.png"]);
    expect(root.statuses).toEqual(["Saved to the Knowledge Base inbox", "Saved 1 picture from Snap to the Knowledge Base inbox"]);
    root.kb = "";
    await ops.routeCaptureLink("velmor://kb?content=x");
    await ops.routeCaptureLink("velmor://kb?image=/p/a.png&key=vm1-KEY");
    expect(root.statuses.slice(2)).toEqual(["Choose a Knowledge Base folder first, in Settings", "Choose a Knowledge Base folder first, in Settings"]);
  });

  it("a failing capture reports and the queue goes on", async () => {
    root.open("a.md", "", "/notes/a.md");
    root.saveImage = async () => {
      throw new Error("Disk full");
    };
    const ops = createCaptureOps(root);
    await Promise.all([ops.routeCaptureLink("velmor://append?image=/p/a.png&key=vm1-KEY"), ops.routeCaptureLink("velmor://new?image=/p/a.png&key=vm1-KEY")]);
    expect(root.statuses).toEqual(["Disk full", "Started new-1.md with 1 picture from Snap"]);
  });

  it("with links turned off, links from events and the start-up queue are dropped silently; the shortcuts still capture", async () => {
    const ops = createCaptureOps(root);
    root.config = { ...root.config, urlSchemeEnabled: false };
    await ops.receiveLink("velmor://new?content=a");
    await ops.drainQueued(["velmor://new?content=b"], () => true);
    expect([root.tabs, root.statuses]).toEqual([[], []]);
    await ops.captureText("from the clipboard", "", "new");
    expect(root.tabs.map((t) => t.content)).toEqual(["from the clipboard"]);
  });

  it("the start-up queue is taken in order and stops when the root goes", async () => {
    const ops = createCaptureOps(root);
    let live = true;
    const urls = ["velmor://new?content=one", "velmor://kb?content=two", "velmor://new?content=three"];
    root.kbCreate = async (r, filename) => {
      live = false;
      return `${r}/${filename}`;
    };
    await ops.drainQueued(urls, () => live);
    expect(root.tabs.map((t) => t.content)).toEqual(["one"]);
    expect(root.statuses).toEqual(["Captured clipboard to new-1.md", "Saved to the Knowledge Base inbox"]);
  });

  it("clipboard text for a Markdown note comes from its HTML when that setting is on", async () => {
    const ops = createCaptureOps(root);
    await ops.captureText("plain", "<b>rich</b>", "new");
    root.config = { ...root.config, pasteWebAsMarkdown: false };
    await ops.captureText("plain", "<b>rich</b>", "new");
    expect(root.tabs.map((t) => t.content)).toEqual(["rich", "plain"]);
  });
});
