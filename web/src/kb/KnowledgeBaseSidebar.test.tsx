import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { click, mount, typeInto, type Mounted } from "../ui/testing/render";
import type { KbItem } from "../platform/commands";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { EntryVersionsDialog, type EntryVersionsDialogProps } from "./EntryVersionsDialog";
import { KnowledgeBaseSidebar } from "./KnowledgeBaseSidebar";
import { sidebarProps } from "./testing/sidebarProps";
import { clampKbWidth, kbGroupsView, kbListView, kbRowHeight, syncedAgo } from "./kbSidebarModel";
import { groupConflictCopies } from "./kbVersions";

function item(path: string, over: Partial<KbItem> = {}): KbItem {
  const filename = path.slice(path.lastIndexOf("/") + 1);
  return { path, filename, title: filename, tags: [], type: "work", status: "curated", createdMs: 0, updatedMs: 0, id: "", needsConversion: false, ...over };
}

let m: Mounted | undefined;
let ipc: FakeIpc | undefined;
afterEach(() => {
  m?.unmount();
  m = undefined;
  ipc?.remove();
  ipc = undefined;
  vi.useRealTimers();
  localStorage.clear();
});

describe("the list's model", () => {
  const items = [
    item("/kb/a.md", { createdMs: 1, updatedMs: 30, status: "inbox", type: "work" }),
    item("/kb/b.md", { createdMs: 3, updatedMs: 10, status: "inbox", type: "personal" }),
    item("/kb/c.md", { createdMs: 2, updatedMs: 20, type: "work" }),
    item("/kb/c (conflict X 1700000000).md", { conflictOf: "c.md", createdMs: 9, updatedMs: 99 }),
  ];
  it.each([
    ["created, no filter", new Set<string>(), false, "created", "", ["b.md", "c.md", "a.md"]],
    ["updated", new Set<string>(), false, "updated", "", ["a.md", "c.md", "b.md"]],
    ["drafts of one type", new Set(["work"]), true, "created", "", ["a.md"]],
    ["a query keeps the search order", new Set<string>(), false, "created", "q", ["a.md", "b.md", "c.md"]],
  ] as const)("%s", (_n, types, drafts, sort, query, names) => {
    const view = kbListView(items, types, drafts, sort, query);
    expect(view.shown.map((i) => i.filename)).toEqual(names);
    expect(view.draftCount).toBe(2);
  });

  it.each([
    ["in order already, with ties", "updated", [[9, 0], [9, 0], [3, 0]], [0, 1, 2]],
    ["out of order, ties keep their order", "created", [[0, 5], [0, 5], [0, 7], [0, 5], [0, 1]], [2, 0, 1, 3, 4]],
    ["one out of place at the end", "updated", [[5, 0], [4, 0], [9, 0]], [2, 0, 1]],
  ] as const)("the whole list sorted by time: %s", (_n, sort, times, order) => {
    const list = times.map(([updatedMs, createdMs], i) => item(`/kb/${i}.md`, { id: String(i), updatedMs, createdMs }));
    expect(kbListView(list, new Set(), false, sort, "").shown).toEqual(order.map((i) => list[i]));
  });

  // The list's own grouping, which spares lone entries a group, groups as the versions dialog does.
  it.each([
    ["nothing", []],
    ["lone entries, one a draft", [item("/kb/a.md", { id: "A", status: "inbox" }), item("/kb/b.md", { id: "B" })]],
    [
      "copies before and after their entry, one a draft",
      [
        item("/kb/e (conflict X 1).md", { id: "E", conflictOf: "e.md", status: "inbox" }),
        item("/kb/e.md", { id: "E" }),
        item("/kb/f.md", { id: "F", status: "inbox" }),
        item("/kb/e (conflict Y 2).md", { id: "E", conflictOf: "e.md" }),
      ],
    ],
    [
      "copies without their entry: the newest stands for it",
      [item("/kb/g (conflict X 1).md", { conflictOf: "g.md", updatedMs: 5 }), item("/kb/g (conflict Y 2).md", { conflictOf: "g.md", updatedMs: 9, status: "inbox" })],
    ],
    ["two files of one id", [item("/kb/one.md", { id: "S" }), item("/kb/two.md", { id: "S" })]],
    [
      "without ids, by folder and name; an id and a name that read alike stay apart",
      [
        item("/kb/n.md"),
        item("/kb/n (conflict X 1).md", { conflictOf: "n.md" }),
        item("/kb/sub/n (conflict X 1).md", { conflictOf: "n.md" }),
        item("/kb/x.md", { id: "/kb/n.md" }),
      ],
    ],
  ])("the list's groups: %s", (_n, list) => {
    const groups = groupConflictCopies(list);
    const view = kbGroupsView(list);
    expect(view.mains).toEqual(groups.map((g) => g.main));
    for (const g of groups) expect(view.groupOf.get(g.main) ?? { main: g.main, others: [] }).toEqual(g);
    expect(view.draftCount).toBe(groups.filter((g) => g.main.status === "inbox").length);
  });

  it.each([
    [0, "Synced just now"],
    [59_000, "Synced just now"],
    [59 * 60_000 + 59_000, "Synced 59 min ago"],
    [60 * 60_000, "Synced 1 h ago"],
    [23 * 3_600_000 + 59 * 60_000, "Synced 23 h ago"],
    [-5_000, "Synced just now"],
  ])("syncedAgo after %i ms", (ago, text) => {
    expect(syncedAgo(1_000_000_000_000, 1_000_000_000_000 + ago)).toBe(text);
  });

  it.each([
    ["a title alone", {}, 32],
    ["with tags", { tags: ["a"] }, 50],
    ["with a snippet", { snippet: "…word…" }, 50],
    ["with both", { snippet: "…word…", tags: ["a", "b"] }, 68],
    ["an empty snippet draws no line", { snippet: "" }, 32],
  ])("a row's height: %s", (_n, over, height) => {
    expect(kbRowHeight(item("/kb/a.md", over))).toBe(height);
  });

  it("from a day on names the day, and the width stays within 180..480", () => {
    expect(syncedAgo(Date.UTC(2026, 0, 5, 12), Date.UTC(2026, 0, 6, 12))).toMatch(/^Synced .*5/);
    expect([clampKbWidth(500), clampKbWidth(100), clampKbWidth(250.4)]).toEqual([480, 180, 250]);
  });
});

/** jsdom lays nothing out: the list's scroller is given the 600 px a window would. */
function layOut(): () => void {
  const height = Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight")!;
  Object.defineProperty(Element.prototype, "clientHeight", {
    configurable: true,
    get(this: Element) {
      return this.classList.contains("kb-list") ? 600 : 0;
    },
  });
  return () => Object.defineProperty(Element.prototype, "clientHeight", height);
}

describe("KnowledgeBaseSidebar", () => {
  let restoreLayout: () => void;
  beforeEach(() => {
    vi.useFakeTimers();
    restoreLayout = layOut();
  });
  afterEach(() => restoreLayout());

  it("typing a, ab, abc within 200 ms searches once, for abc; clearing lists at once", async () => {
    ipc = installFakeIpc({ kb_list: () => [item("/kb/x.md")], kb_search: (a) => [item(`/kb/${String(a.query)}.md`)] });
    const onListed = vi.fn();
    m = mount(<KnowledgeBaseSidebar {...sidebarProps({ onListed })} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    const field = m.get<HTMLInputElement>(".kb-search");
    for (const q of ["a", "ab", "abc"]) {
      typeInto(field, q);
      await act(() => vi.advanceTimersByTimeAsync(100));
    }
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(ipc.callsTo("kb_search").map((a) => a.query)).toEqual(["abc"]);
    expect(m.text()).toContain("abc.md");
    typeInto(field, "");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(ipc.callsTo("kb_list")).toHaveLength(2);
    expect(m.text()).toContain("x.md");
    // Search hits are not the whole list: only the two listings are handed on.
    expect(onListed.mock.calls.map(([items]) => items.map((i: KbItem) => i.filename))).toEqual([["x.md"], ["x.md"]]);
  });

  // The core answers "ab" late: after the next keystroke, before or after "abc"'s own answer.
  it.each([
    ["before the newer search is sent", 100, "/kb/x.md"],
    ["after the newer search's answer", 400, "/kb/abc.md"],
  ])("an older search's answer arriving %s is dropped", async (_n, lateBy, shownMeanwhile) => {
    const held: ((items: KbItem[]) => void)[] = [];
    ipc = installFakeIpc({
      kb_list: () => [item("/kb/x.md")],
      kb_search: (a) => (a.query === "ab" ? new Promise((answer) => held.push(answer)) : [item(`/kb/${String(a.query)}.md`, { snippet: "hit" })]),
    });
    m = mount(<KnowledgeBaseSidebar {...sidebarProps()} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    const field = m.get<HTMLInputElement>(".kb-search");
    typeInto(field, "ab");
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(held).toHaveLength(1);
    typeInto(field, "abc");
    await act(() => vi.advanceTimersByTimeAsync(lateBy));
    const rows = () => Array.from(document.querySelectorAll<HTMLElement>(".kb-row")).map((r) => r.dataset.path);
    await act(async () => held[0]([item("/kb/ab.md", { snippet: "stale" })]));
    expect(rows()).toEqual([shownMeanwhile]);
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(ipc.callsTo("kb_search").map((a) => a.query)).toEqual(["ab", "abc"]);
    expect(rows()).toEqual(["/kb/abc.md"]);
  });

  it("in its touch form swipes rows, one open at a time, and deleting hides the actions", async () => {
    ipc = installFakeIpc({ kb_list: () => [item("/kb/a.md", { title: "Alpha" }), item("/kb/b.md", { title: "Beta" })] });
    const onDeleteEntry = vi.fn();
    const p = sidebarProps({ actionsAtBottom: true, onDeleteEntry });
    m = mount(<KnowledgeBaseSidebar {...p} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(m.get<HTMLInputElement>(".kb-search").placeholder).toBe("Search knowledge");
    expect(m.query(".kb-toolbar")?.textContent).not.toMatch(/^New/);
    click(m.get("[aria-label='New entry']"));
    expect(p.onNewEntry).toHaveBeenCalledTimes(1);

    const faces = () => Array.from(document.querySelectorAll<HTMLElement>(".swipe-face"));
    const swipe = (face: HTMLElement, dx: number) => {
      for (const [type, x] of [["pointerdown", 100], ["pointermove", 100 + dx / 2], ["pointermove", 100 + dx], ["pointerup", 100 + dx]] as const) {
        act(() => {
          face.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: 10 }));
        });
      }
    };
    swipe(faces()[0], -60);
    expect(document.querySelectorAll("[aria-label=Delete]")).toHaveLength(1);
    swipe(faces()[1], -60);
    expect(document.querySelectorAll("[aria-label=Delete]")).toHaveLength(1); // the first closed
    click(m.get("[aria-label=Delete]"));
    expect(onDeleteEntry).toHaveBeenCalledWith(expect.objectContaining({ path: "/kb/b.md" }));
    expect(document.querySelectorAll("[aria-label=Delete]")).toHaveLength(0);
    swipe(faces()[0], 0);
    expect(p.onOpenEntry).toHaveBeenCalledWith("/kb/a.md");
  });

  it("puts about a screenful of a long list in the page, and the rows further down once scrolled to", async () => {
    // Rows of 50 px: a title and a line of tags.
    const many = Array.from({ length: 5000 }, (_, i) => item(`/kb/n${i}.md`, { createdMs: 5000 - i, tags: ["t"] }));
    ipc = installFakeIpc({ kb_list: () => many });
    const p = sidebarProps();
    m = mount(<KnowledgeBaseSidebar {...p} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    const shown = () => Array.from(document.querySelectorAll<HTMLElement>(".kb-row")).map((r) => r.dataset.path);
    expect(shown()[0]).toBe("/kb/n0.md");
    expect(shown().length).toBeLessThanOrEqual(600 / 50 + 2 * 8 + 1);
    expect(m.get(".kb-list-space").style.height).toBe(`${5000 * 50}px`);
    expect(m.get(".kb-row-wrap").style.height).toBe("50px");

    const list = m.get(".kb-list");
    list.scrollTop = 3000 * 50;
    await act(async () => {
      list.dispatchEvent(new Event("scroll"));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(shown()).toContain("/kb/n3000.md");
    expect(shown()).not.toContain("/kb/n0.md");
    click(m.get(`.kb-row[data-path="/kb/n3005.md"]`));
    expect(p.onOpenEntry).toHaveBeenCalledWith("/kb/n3005.md");
  });

  it("one row per entry with a +2 badge that opens the versions without opening the entry", async () => {
    ipc = installFakeIpc({
      kb_list: () => [
        item("/kb/e.md", { id: "E" }),
        item("/kb/e (conflict A 1700000000).md", { id: "E", conflictOf: "e.md" }),
        item("/kb/e (conflict B 1700000001).md", { id: "E", conflictOf: "e.md" }),
      ],
    });
    const p = sidebarProps();
    m = mount(<KnowledgeBaseSidebar {...p} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(document.querySelectorAll(".kb-row")).toHaveLength(1);
    const badge = m.get<HTMLButtonElement>(".kb-versions-badge");
    expect(badge.textContent).toBe("+2");
    expect(badge.title).toBe("Sync kept 2 other versions of this entry. Compare and choose");
    click(badge);
    expect(p.onVersions).toHaveBeenCalledTimes(1);
    expect(p.onOpenEntry).not.toHaveBeenCalled();
  });

  it("marks pending entries and shows the footer only with a key, a recorded report and a last sync", async () => {
    ipc = installFakeIpc({ kb_list: () => [item("/kb/a.md"), item("/kb/b.md")], sync_pending: () => ({ recorded: true, pending: ["b.md"] }) });
    m = mount(<KnowledgeBaseSidebar {...sidebarProps({ syncKey: "/h/velmor/kb", lastSyncMs: Date.now() })} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(document.querySelectorAll('[aria-label="not synced yet"]')).toHaveLength(1);
    expect(m.get(".kb-footer").textContent).toBe("Synced just now · ↑ 1 waiting");
    m.render(<KnowledgeBaseSidebar {...sidebarProps({ syncKey: null, lastSyncMs: Date.now() })} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(m.query(".kb-footer")).toBeNull();
  });

  it("without a folder offers to choose one; the sort choice is stored", async () => {
    const p = sidebarProps({ root: "" });
    m = mount(<KnowledgeBaseSidebar {...p} />);
    click(m.button("Choose folder…"));
    expect(p.onChooseFolder).toHaveBeenCalled();
    ipc = installFakeIpc({ kb_list: () => [] });
    m.render(<KnowledgeBaseSidebar {...sidebarProps()} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(m.text()).toContain("No entries yet.");
    click(m.button("Created"));
    click(m.button("Updated date"));
    expect(localStorage.getItem("velmor.kb.sort")).toBe("updated");
  });
});

describe("EntryVersionsDialog", () => {
  const group = {
    main: item("/kb/e.md", { title: "Entry" }),
    others: [
      item("/kb/e (conflict Laptop 1794200000).md", { conflictOf: "e.md", conflictTag: "Laptop 1794200000", title: "Entry" }),
      item("/kb/e (conflict Phone).md", { conflictOf: "e.md", conflictTag: "Phone" }),
    ],
  };
  function dialogProps(files: Record<string, string>, over: Partial<EntryVersionsDialogProps> = {}): EntryVersionsDialogProps {
    return {
      group,
      readText: async (path) => files[path] ?? Promise.reject(new Error(`gone: ${path}`)),
      writeText: vi.fn(async (path: string, text: string) => void (files[path] = text)),
      removeFile: vi.fn(async (path: string) => void delete files[path]),
      createFile: vi.fn(async () => undefined),
      onChanged: vi.fn(),
      onClose: vi.fn(),
      ...over,
    };
  }

  it("asks once per copy, labels it by device and time, and keeps the other version through the guarded write", async () => {
    const files = { "/kb/e.md": "a\nmine", "/kb/e (conflict Laptop 1794200000).md": "a\ntheirs", "/kb/e (conflict Phone).md": "a\r\ntheirs" };
    const p = dialogProps(files);
    m = mount(<EntryVersionsDialog {...p} />);
    await act(async () => undefined);
    expect(m.text()).toContain("Version 1 of 2.");
    expect(m.text()).toMatch(/\+ Only in the other version \(From Laptop, .+\)/);
    expect(m.get(".kb-diff").textContent).toBe("  a+ theirs− mine");
    await act(async () => m!.button("Keep the other version").click());
    expect(p.writeText).toHaveBeenCalledWith("/kb/e.md", "a\ntheirs", "a\nmine");
    expect(p.removeFile).toHaveBeenCalledWith("/kb/e (conflict Laptop 1794200000).md");
    await act(async () => undefined);
    expect(m.text()).toContain("Version 2 of 2.");
    expect(m.text()).toContain("(From Phone)");
    expect(m.text()).toContain("The two versions have the same text.");
  });

  it("Keep both makes a new entry in the copy's folder; a failing step shows its message and stays open", async () => {
    const files = { "/kb/e.md": "x", "/kb/e (conflict Laptop 1794200000).md": "---\ntitle: Theirs\n---\ny", "/kb/e (conflict Phone).md": "z" };
    const p = dialogProps(files, { removeFile: vi.fn(async () => Promise.reject(new Error("The trash refused"))) });
    m = mount(<EntryVersionsDialog {...p} />);
    await act(async () => undefined);
    await act(async () => m!.button("Keep both").click());
    const [folder, name, text] = (p.createFile as ReturnType<typeof vi.fn>).mock.calls[0];
    expect(folder).toBe("/kb");
    expect(name).toMatch(/^[0-9A-Z]{26}\.md$/);
    expect(text).toContain("title: Theirs");
    expect(m.get('[role="alert"]').textContent).toBe("The trash refused");
    expect(p.onClose).not.toHaveBeenCalled();
  });
});
