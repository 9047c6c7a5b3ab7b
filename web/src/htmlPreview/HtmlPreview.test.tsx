import { act, createRef } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mount, type Mounted } from "../ui/testing/render";
import { HtmlPreview, SANDBOX, type HtmlPreviewHandle, type PreviewOutlineFeed } from "./HtmlPreview";
import type { PreviewHost } from "./previewHost";

/** A host that hands out numbered addresses and remembers what it was given. */
function fakeHost() {
  const shown: { key: string; doc: string }[] = [];
  const dropped: string[] = [];
  const host: PreviewHost = {
    show: async (key, doc) => {
      shown.push({ key, doc });
      return `velmor-preview://localhost/${shown.length}`;
    },
    drop: (key) => void dropped.push(key),
  };
  // The page's text, without the program's two scripts around it.
  const text = (doc: string) => doc.slice(0, doc.lastIndexOf("\n<script>")).replace(/<script>[\s\S]*?<\/script>/, "");
  // The key the program's gesture script was given.
  const key = (doc: string) => /key = "([0-9a-f]+)"/.exec(doc)?.[1];
  return { host, shown, dropped, texts: () => shown.map((s) => text(s.doc)), key: () => key(shown[0].doc) };
}

const flush = () => act(async () => undefined);

describe("HtmlPreview", () => {
  let m: Mounted;
  let h: ReturnType<typeof fakeHost>;
  const base = { tabKey: "tab-1", autoUpdate: true, refreshKey: 0, zoom: 1, onZoomGesture: () => undefined };

  beforeEach(() => {
    vi.useFakeTimers();
    h = fakeHost();
    m = mount();
  });
  afterEach(() => {
    m.unmount();
    vi.useRealTimers();
  });

  const frame = () => m.get<HTMLIFrameElement>("iframe");

  it("is a sandboxed frame without same-origin rights that loads the host's address", async () => {
    m.render(<HtmlPreview {...base} content="<h1>A</h1>" host={h.host} />);
    await flush();
    expect(frame().getAttribute("sandbox")).toBe("allow-scripts allow-popups allow-modals allow-forms");
    expect(SANDBOX).not.toContain("allow-same-origin");
    expect(frame().title).toBe("HTML preview");
    expect(frame().className).toBe("html-preview-frame");
    expect(frame().getAttribute("src")).toBe("velmor-preview://localhost/1");
    // The gesture script runs before the page; the rest goes at the very end, whatever the text holds.
    expect(h.shown[0].doc.startsWith("<script>")).toBe(true);
    expect(h.shown[0].doc).toContain("</script><h1>A</h1>\n<script>");
    expect(h.shown[0].doc.endsWith("</script>")).toBe(true);
  });

  it("follows typing 300 ms after the last change, and not before", async () => {
    m.render(<HtmlPreview {...base} content="a" host={h.host} />);
    await flush();
    for (const text of ["ab", "abc"]) {
      m.render(<HtmlPreview {...base} content={text} host={h.host} />);
      await act(async () => void vi.advanceTimersByTime(200));
    }
    expect(h.texts()).toEqual(["a"]);
    await act(async () => void vi.advanceTimersByTime(100));
    expect(h.texts()).toEqual(["a", "abc"]);
    expect(frame().getAttribute("src")).toBe("velmor-preview://localhost/2");
  });

  it("with automatic update off keeps its text until Refresh", async () => {
    const off = { ...base, autoUpdate: false };
    m.render(<HtmlPreview {...off} content="a" host={h.host} />);
    await flush();
    m.render(<HtmlPreview {...off} content="b" host={h.host} />);
    await act(async () => void vi.advanceTimersByTime(5000));
    expect(h.texts()).toEqual(["a"]);
    m.render(<HtmlPreview {...off} content="b" refreshKey={1} host={h.host} />);
    await flush();
    expect(h.texts()).toEqual(["a", "b"]);
  });

  it("saves first, and a failure to show reaches the owner", async () => {
    const order: string[] = [];
    const host: PreviewHost = {
      show: async () => {
        order.push("show");
        throw new Error("Refused");
      },
      drop: () => undefined,
    };
    const onError = vi.fn();
    m.render(<HtmlPreview {...base} content="a" host={host} beforeShow={async () => void order.push("save")} onError={onError} />);
    await flush();
    expect(order).toEqual(["save", "show"]);
    expect(onError).toHaveBeenCalledWith("Refused");
  });

  it("drops its text when it goes", async () => {
    m.render(<HtmlPreview {...base} content="a" host={h.host} />);
    await flush();
    m.render(<div />);
    expect(h.dropped).toEqual(["tab-1"]);
  });

  it("believes only its own frame, and only well-formed messages", async () => {
    const gestures: number[] = [];
    const feed: PreviewOutlineFeed = { onHeadings: vi.fn(), onActive: vi.fn(), onUserScroll: vi.fn() };
    const ref = createRef<HtmlPreviewHandle>();
    m.render(<HtmlPreview {...base} ref={ref} content="a" host={h.host} outline={feed} onZoomGesture={(d) => gestures.push(d)} />);
    await flush();
    const own = frame().contentWindow!;
    const posted: unknown[] = [];
    own.postMessage = ((msg: unknown) => void posted.push(msg)) as typeof own.postMessage;
    const from = (source: MessageEventSource | null, data: unknown) =>
      act(() => void window.dispatchEvent(new MessageEvent("message", { data, source })));

    await from(window, { type: "velmor-zoom-gesture", dir: 1 }); // not the frame
    await from(null, { type: "velmor-outline", headings: [{ level: 1, text: "x" }] });
    await from(own, "velmor-zoom-gesture");
    await from(own, { type: "velmor-zoom-gesture", dir: 5, key: h.key() });
    // Without the key of the program's own gesture script, the page's script made it up.
    await from(own, { type: "velmor-zoom-gesture", dir: 1 });
    await from(own, { type: "velmor-zoom-gesture", dir: 1, key: "0".repeat(32) });
    await from(own, { type: "velmor-outline", headings: [{ level: 7, text: "x" }] });
    await from(own, { type: "velmor-outline-active", index: 5000 });
    expect(gestures).toEqual([]);
    expect(feed.onHeadings).not.toHaveBeenCalled();
    expect(feed.onActive).not.toHaveBeenCalled();

    await from(own, { type: "velmor-zoom-gesture", dir: -1, key: h.key() });
    await from(own, { type: "velmor-outline", headings: [{ level: 2, text: "Two" }] });
    await from(own, { type: "velmor-outline-active", index: 0 });
    await from(own, { type: "velmor-outline-user" });
    expect(gestures).toEqual([-1]);
    expect(feed.onHeadings).toHaveBeenCalledWith([{ level: 2, text: "Two" }]);
    expect(feed.onActive).toHaveBeenCalledWith(0);
    expect(feed.onUserScroll).toHaveBeenCalledTimes(1);

    await from(own, { type: "velmor-zoom-ready" });
    expect(posted).toEqual([
      { type: "velmor-zoom", zoom: 1 },
      { type: "velmor-outline-on", on: true },
    ]);
    act(() => ref.current!.outlineJump(3));
    expect(posted.at(-1)).toEqual({ type: "velmor-outline-jump", index: 3 });

    // Taking the feed away tells the frame to stop collecting.
    m.render(<HtmlPreview {...base} ref={ref} content="a" host={h.host} outline={null} />);
    expect(posted.at(-1)).toEqual({ type: "velmor-outline-on", on: false });
  });
});
