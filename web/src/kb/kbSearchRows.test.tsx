import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { KbItem } from "../platform/commands";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { click, mount, typeInto, type Mounted } from "../ui/testing/render";
import { KnowledgeBaseSidebar } from "./KnowledgeBaseSidebar";
import { sidebarProps } from "./testing/sidebarProps";
import { createKbSearchClient, KB_SEARCH_URL, KbSearchUnavailable } from "./kbSearchClient";
import { kbSearchService, rowRange, type KbSearchAsk, type KbSearchReply, type KbViewAsk } from "./kbSearchRows";

// The page's worker, run in the test's own thread: messages cross as copies,
// a turn later, and its fetch reaches `core` below instead of the shell.
const worker = vi.hoisted(() => ({ spawn: null as null | (() => unknown) }));
vi.mock("./kbSearchSpawn", () => ({ spawnKbSearchWorker: () => worker.spawn?.() ?? null }));

function item(path: string, over: Partial<KbItem> = {}): KbItem {
  const filename = path.slice(path.lastIndexOf("/") + 1);
  return { path, filename, title: filename, tags: [], type: "work", status: "curated", createdMs: 0, updatedMs: 0, id: "", needsConversion: false, ...over };
}

type Answer = { status: number; body: unknown } | Promise<{ status: number; body: unknown }>;

/** The core as the worker reaches it: each search's answer, and every search asked. */
function fakeCore(answer: (query: string) => Answer) {
  const asked: string[] = [];
  const fetchFn = ((url: string, init: RequestInit) => {
    expect(url).toBe(KB_SEARCH_URL);
    const { query } = JSON.parse(String(init.body)) as { query: string };
    asked.push(query);
    return new Promise((resolve, reject) => {
      init.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
      void Promise.resolve(answer(query)).then(({ status, body }) =>
        resolve({ status, ok: status >= 200 && status < 300, json: async () => (typeof body === "string" ? JSON.parse(body) : structuredClone(body)) }),
        reject,
      );
    });
  }) as unknown as typeof fetch;
  return { asked, fetchFn };
}

/** A stand-in worker over the real service; records what the page was sent. */
function fakeWorker(fetchFn: typeof fetch) {
  const listeners = new Map<string, ((e: unknown) => void)[]>();
  const received: KbSearchReply[] = [];
  const fire = (type: string, e: unknown) => (listeners.get(type) ?? []).forEach((l) => l(e));
  const handle = kbSearchService((reply, transfer) => {
    const copy = structuredClone(reply, { transfer });
    received.push(copy);
    void Promise.resolve().then(() => fire("message", { data: copy }));
  }, fetchFn);
  let ended = false;
  return {
    received,
    crash: (message: string) => fire("error", { message }),
    get ended() {
      return ended;
    },
    postMessage(ask: KbSearchAsk) {
      if (ended) return;
      const copy = structuredClone(ask);
      void Promise.resolve().then(() => handle(copy));
    },
    terminate() {
      ended = true;
    },
    addEventListener(type: string, l: (e: unknown) => void) {
      listeners.set(type, [...(listeners.get(type) ?? []), l]);
    },
  };
}

/** Lets every message and fetch in flight settle. */
const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

describe("the rows a list of heights shows", () => {
  it.each([
    ["the top of a long list", [50, 50, 50, 50, 50, 50], 0, 100, 0, [0, 2]],
    ["a row cut by the top edge is in", [50, 50, 50, 50, 50, 50], 75, 50, 0, [1, 3]],
    ["overscan either side, clamped", [50, 50, 50, 50, 50, 50], 100, 50, 2, [0, 5]],
    ["mixed heights: a row starting at the bottom edge is out", [32, 68, 50, 32], 40, 60, 0, [1, 2]],
    ["mixed heights", [32, 68, 50, 32], 40, 70, 0, [1, 3]],
    ["scrolled past the end (a shorter list came)", [32, 32], 5000, 600, 1, [0, 2]],
    ["nothing", [], 0, 600, 8, [0, 0]],
  ])("%s", (_n, heights, top, height, overscan, range) => {
    expect(rowRange(heights, top, height, overscan)).toEqual(range);
  });
});

describe("the search worker", () => {
  const ask = (over: Partial<KbViewAsk>): KbViewAsk => ({
    type: "view",
    seq: 1,
    answer: 1,
    url: KB_SEARCH_URL,
    root: "/kb",
    query: "q",
    types: [],
    draftsOnly: false,
    top: 0,
    height: 100,
    overscan: 0,
    ...over,
  });
  function run(answer: (query: string) => Answer) {
    const core = fakeCore(answer);
    const replies: KbSearchReply[] = [];
    const handle = kbSearchService((r) => replies.push(r), core.fetchFn);
    const flush = () => new Promise((r) => setTimeout(r, 0));
    return { core, replies, handle, flush };
  }

  it("sends the count, every height and only the rows in view; more rows when asked", async () => {
    const hits = Array.from({ length: 1000 }, (_, i) => item(`/kb/n${i}.md`, { snippet: i % 2 ? "…hit…" : undefined }));
    const { replies, handle, flush } = run(() => ({ status: 200, body: hits }));
    handle(ask({ height: 100 }));
    await flush();
    const [view] = replies;
    expect(view).toMatchObject({ type: "view", seq: 1, count: 1000, from: 0 });
    if (view.type !== "view") throw new Error("no view");
    expect(view.heights.length).toBe(1000);
    expect([view.heights[0], view.heights[1]]).toEqual([32, 50]);
    expect(view.rows.map((r) => r.item.filename)).toEqual(["n0.md", "n1.md", "n2.md"]);
    handle({ type: "rows", seq: 1, from: 998, to: 1005 });
    handle({ type: "rows", seq: 0, from: 0, to: 5 }); // an older view's: not answered
    expect(replies.slice(1)).toEqual([{ type: "rows", seq: 1, from: 998, rows: [{ item: hits[998] }, { item: hits[999] }] }]);
  });

  it("answers only the newest ask: an older search's late answer is dropped and its fetch cancelled", async () => {
    let release!: (a: { status: number; body: unknown }) => void;
    const { core, replies, handle, flush } = run((q) => (q === "ab" ? new Promise((r) => (release = r)) : { status: 200, body: [item(`/kb/${q}.md`)] }));
    handle(ask({ seq: 1, answer: 1, query: "ab" }));
    handle(ask({ seq: 2, answer: 2, query: "abc" }));
    await flush();
    release({ status: 200, body: [item("/kb/ab.md")] });
    await flush();
    expect(core.asked).toEqual(["ab", "abc"]);
    expect(replies.map((r) => r.type === "view" && [r.seq, r.rows.map((x) => x.item.filename)])).toEqual([[2, ["abc.md"]]]);
  });

  it("filters the answer it holds without searching again, and keeps version groups with their rows", async () => {
    const hits = [
      item("/kb/a.md", { id: "A", type: "work" }),
      item("/kb/a (conflict X 1).md", { id: "A", conflictOf: "a.md" }),
      item("/kb/b.md", { id: "B", type: "personal", status: "inbox" }),
    ];
    const { core, replies, handle, flush } = run(() => ({ status: 200, body: hits }));
    handle(ask({ seq: 1, answer: 7 }));
    handle(ask({ seq: 2, answer: 7, types: ["personal"] }));
    await flush();
    handle(ask({ seq: 3, answer: 7, draftsOnly: false, types: [] }));
    await flush();
    expect(core.asked).toEqual(["q"]);
    const views = replies.flatMap((r) => (r.type === "view" ? [r] : []));
    expect(views.map((v) => [v.seq, v.count, v.draftCount])).toEqual([
      [2, 1, 1],
      [3, 2, 1],
    ]);
    expect(views[1].rows[0]).toEqual({ item: hits[0], group: { main: hits[0], others: [hits[1]] } });
  });

  it.each([
    ["the core refuses (400): no matches, as through the bridge", () => ({ status: 400, body: "No such folder" }), { type: "view", count: 0 }],
    ["an answer that is not JSON: no matches", () => ({ status: 200, body: "[{" }), { type: "view", count: 0 }],
    ["the shell refuses the worker (403): unreachable", () => ({ status: 403, body: "Refused" }), { type: "unreachable" }],
    ["the fetch itself fails: unreachable", () => Promise.reject(new TypeError("Load failed")), { type: "unreachable" }],
  ])("%s", async (_n, answer, expected) => {
    const { replies, handle, flush } = run(answer as () => Answer);
    handle(ask({}));
    await flush();
    expect(replies).toEqual([expect.objectContaining(expected)]);
  });
});

describe("the panel's search through the worker", () => {
  let m: Mounted | undefined;
  let ipc: FakeIpc | undefined;
  let restoreHeight: PropertyDescriptor;
  beforeEach(() => {
    vi.useFakeTimers();
    // jsdom lays nothing out: the list's scroller is given the 600 px a window would.
    restoreHeight = Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight")!;
    Object.defineProperty(Element.prototype, "clientHeight", {
      configurable: true,
      get(this: Element) {
        return this.classList.contains("kb-list") ? 600 : 0;
      },
    });
  });
  afterEach(() => {
    m?.unmount();
    m = undefined;
    ipc?.remove();
    ipc = undefined;
    worker.spawn = null;
    Object.defineProperty(Element.prototype, "clientHeight", restoreHeight);
    vi.useRealTimers();
  });

  const paths = () => Array.from(document.querySelectorAll<HTMLElement>(".kb-row")).map((r) => r.dataset.path);
  async function search(q: string) {
    typeInto(m!.get<HTMLInputElement>(".kb-search"), q);
    await act(() => vi.advanceTimersByTimeAsync(200));
    await settle();
  }

  it("gets a screenful of a long answer, the rows further down once scrolled to, and opens them", async () => {
    const hits = Array.from({ length: 5000 }, (_, i) => item(`/kb/n${i}.md`, { snippet: `…hit ${i}…` }));
    const core = fakeCore(() => ({ status: 200, body: hits }));
    const w = fakeWorker(core.fetchFn);
    worker.spawn = () => w;
    ipc = installFakeIpc({ kb_list: () => [item("/kb/x.md")] });
    const p = sidebarProps();
    m = mount(<KnowledgeBaseSidebar {...p} />);
    await settle();
    await search("hit");
    expect(ipc.callsTo("kb_search")).toEqual([]);
    expect(paths()[0]).toBe("/kb/n0.md");
    expect(m.get(".kb-list-space").style.height).toBe(`${5000 * 50}px`);
    expect(m.text()).toContain("…hit 0…");
    // The page was sent the rows in view and a few more, not the answer.
    const sent = () => w.received.flatMap((r) => (r.type === "unreachable" ? [] : r.rows)).length;
    expect(sent()).toBeLessThanOrEqual(600 / 50 + 8 + 1);

    const list = m.get(".kb-list");
    list.scrollTop = 3000 * 50;
    await act(async () => {
      list.dispatchEvent(new Event("scroll"));
      await vi.advanceTimersByTimeAsync(0);
    });
    await settle();
    expect(paths()).toContain("/kb/n3005.md");
    expect(paths()).not.toContain("/kb/n0.md");
    expect(sent()).toBeLessThanOrEqual(2 * (600 / 50 + 2 * 8 + 1));
    click(m.get(`.kb-row[data-path="/kb/n3005.md"]`));
    expect(p.onOpenEntry).toHaveBeenCalledWith("/kb/n3005.md");
    expect(core.asked).toEqual(["hit"]);
  });

  // The core answers "ab" late: after the next keystroke, before or after "abc"'s own answer.
  it.each([
    ["before the newer search is sent", 100, []],
    ["after the newer search's answer", 400, ["/kb/abc.md"]],
  ])("an older search's answer arriving %s is dropped", async (_n, lateBy, shownMeanwhile) => {
    let release!: (a: { status: number; body: unknown }) => void;
    const core = fakeCore((q) => (q === "ab" ? new Promise((r) => (release = r)) : { status: 200, body: [item(`/kb/${q}.md`, { snippet: "hit" })] }));
    worker.spawn = () => fakeWorker(core.fetchFn);
    ipc = installFakeIpc({ kb_list: () => [item("/kb/x.md")] });
    m = mount(<KnowledgeBaseSidebar {...sidebarProps()} />);
    await settle();
    await search("ab");
    typeInto(m.get<HTMLInputElement>(".kb-search"), "abc");
    await act(() => vi.advanceTimersByTimeAsync(lateBy));
    await settle();
    expect(paths()).toEqual(lateBy < 200 ? ["/kb/x.md"] : shownMeanwhile);
    await act(async () => release({ status: 200, body: [item("/kb/ab.md", { snippet: "stale" })] }));
    await settle();
    expect(paths()).not.toContain("/kb/ab.md");
    await act(() => vi.advanceTimersByTimeAsync(400));
    await settle();
    expect(core.asked).toEqual(["ab", "abc"]);
    expect(paths()).toEqual(["/kb/abc.md"]);
  });

  it("a filter while searching is applied to the worker's answer; the draft count and version badge come with the rows", async () => {
    const hits = [
      item("/kb/w.md", { id: "W", type: "work", snippet: "s" }),
      item("/kb/w (conflict X 1).md", { id: "W", conflictOf: "w.md", snippet: "s" }),
      item("/kb/p.md", { id: "P", type: "personal", status: "inbox", snippet: "s" }),
    ];
    const core = fakeCore(() => ({ status: 200, body: hits }));
    worker.spawn = () => fakeWorker(core.fetchFn);
    ipc = installFakeIpc({ kb_list: () => [] });
    const p = sidebarProps();
    m = mount(<KnowledgeBaseSidebar {...p} />);
    await settle();
    await search("s");
    expect(paths()).toEqual(["/kb/w.md", "/kb/p.md"]);
    expect(m.button("Draft 1")).toBeTruthy();
    click(m.get(".kb-versions-badge"));
    expect(p.onVersions).toHaveBeenCalledWith({ main: hits[0], others: [hits[1]] });
    click(m.button("Draft 1"));
    await settle();
    expect(paths()).toEqual(["/kb/p.md"]);
    expect(core.asked).toEqual(["s"]);
  });

  it.each([
    ["no worker can start", () => null],
    ["the worker's script fails", () => {
      const w = fakeWorker(fakeCore(() => ({ status: 200, body: [] })).fetchFn);
      w.postMessage = () => void Promise.resolve().then(() => w.crash("SyntaxError"));
      return w;
    }],
    ["the worker cannot reach the core", () => fakeWorker(fakeCore(() => ({ status: 403, body: "Refused" })).fetchFn)],
  ])("when %s, searches go through the bridge, with the same rows", async (_n, spawn) => {
    let spawned = 0;
    worker.spawn = () => (spawned++, spawn());
    ipc = installFakeIpc({ kb_list: () => [item("/kb/x.md")], kb_search: (a) => [item(`/kb/${String(a.query)}.md`, { snippet: "hit" })] });
    m = mount(<KnowledgeBaseSidebar {...sidebarProps()} />);
    await settle();
    await search("one");
    expect(paths()).toEqual(["/kb/one.md"]);
    await search("two");
    expect(paths()).toEqual(["/kb/two.md"]);
    expect(ipc.callsTo("kb_search").map((a) => a.query)).toEqual(["one", "two"]);
    expect(spawned).toBe(1);
  });
});

describe("the page's side of the worker", () => {
  it("settles a superseded ask with null and rejects every ask once the worker has failed", async () => {
    let release!: (a: { status: number; body: unknown }) => void;
    const core = fakeCore((q) => (q === "a" ? new Promise((r) => (release = r)) : { status: 200, body: [] }));
    const w = fakeWorker(core.fetchFn);
    const client = createKbSearchClient(() => w);
    const options = { answer: 1, root: "/kb", query: "a", types: [], draftsOnly: false, top: 0, height: 0, overscan: 0 };
    const first = client.view(options);
    const second = client.view({ ...options, answer: 2, query: "b" });
    await expect(first).resolves.toBeNull();
    await expect(second).resolves.toMatchObject({ count: 0 });
    release({ status: 200, body: [] });
    const third = client.view({ ...options, answer: 3, query: "c" });
    w.crash("out of memory");
    await expect(third).rejects.toBeInstanceOf(KbSearchUnavailable);
    expect(w.ended).toBe(true);
    expect(client.available()).toBe(false);
    await expect(client.view(options)).rejects.toBeInstanceOf(KbSearchUnavailable);
  });
});
