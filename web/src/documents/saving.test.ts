import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { makeTab, type Tab } from "../tabs/tab";
import { createFileChecker, type DiskStat } from "./documents";
import { checkExternalChanges, diagnosticFields, nextUnreachable } from "./externalChanges";
import { saveTabToFile } from "./saving";

let ipc: FakeIpc | undefined;
afterEach(() => {
  ipc?.remove();
  ipc = undefined;
});

const PATH = "/n/a.md";
const tabOf = (saved: string, content: string, mtime: number | null = 10, size: number | null = saved.length): Tab & { path: string } => ({
  ...makeTab(saved, "a.md", PATH),
  content,
  diskMtime: mtime,
  diskSize: size,
  path: PATH,
});

type Stat = DiskStat | null | "fails";

/** The core as seen by one file: its stat before and after the write, and its text. */
function core(stat: Stat, disk: string | "fails", after: DiskStat = { mtime: 20, size: 9 }) {
  let written = false;
  return installFakeIpc({
    file_stat: () => {
      if (written) return { mtime_ms: after.mtime, size: after.size };
      if (stat === "fails") throw "Too many levels of symbolic links (os error 40)";
      return stat && { mtime_ms: stat.mtime, size: stat.size };
    },
    read_text_file: () => {
      if (disk === "fails") throw "Permission denied (os error 13)";
      return disk;
    },
    write_text_file: () => {
      written = true;
      return null;
    },
  });
}

const lf = (text: string) => text.replace(/\r\n?/g, "\n");

/**
 * A core whose guarded write compares and writes in one step, as the real
 * one does under its write gate: `disk` is the file (null when missing),
 * `between` runs when the page's reachability check has been answered.
 */
function guardedCore(file: { disk: string | null | "unreadable"; mtime: number }, between: () => void = () => undefined) {
  return installFakeIpc({
    file_stat: () => {
      const answer = file.disk === null ? null : { mtime_ms: file.mtime, size: String(file.disk).length };
      queueMicrotask(between);
      return answer;
    },
    write_text_file: ({ content, expect, ifUnchanged }) => {
      if (file.disk === "unreadable") throw "Permission denied (os error 13)";
      const text = content as string;
      if (ifUnchanged && file.disk !== null && lf(file.disk) !== lf(expect as string) && lf(file.disk) !== lf(text)) throw "CHANGED_ON_DISK";
      file.disk = text;
      file.mtime++;
      return null;
    },
  });
}

describe("saveTabToFile", () => {
  it.each<[string, string | null | "unreadable", string]>([
    ["an unchanged file is written", "old", "saved"],
    ["the same text with CR LF on disk counts as ours", "o\r\nld", "saved"],
    ["a file that already holds our text is written", "mine", "saved"],
    ["a missing file is written anew", null, "saved"],
    ["a file changed by another program is not written", "their", "changed-on-disk"],
    ["a file the core cannot read to compare is not written, and says why", "unreadable", "failed"],
  ])("%s", async (_, disk, outcome) => {
    const file = { disk, mtime: 10 };
    ipc = guardedCore(file);
    const result = await saveTabToFile(tabOf(disk === "o\r\nld" ? "o\nld" : "old", "mine"), createFileChecker());
    expect(result.kind).toBe(outcome);
    expect(file.disk).toBe(outcome === "saved" ? "mine" : disk);
    const writes = ipc.callsTo("write_text_file");
    expect(writes.map((w) => [w.expect, w.ifUnchanged])).toEqual([[disk === "o\r\nld" ? "o\nld" : "old", true]]);
    if (result.kind === "saved") expect(result.record).toMatchObject({ savedContent: "mine", diskMtime: 11, diskSize: 4 });
    if (result.kind === "changed-on-disk") expect(result.stat).toEqual({ mtime: 10, size: 5 });
    if (result.kind === "failed") expect(result.message).toBe("Permission denied (os error 13)");
  });

  it("another program's write that lands after the page's look and before the write is never overwritten", async () => {
    const file = { disk: "old" as string | null, mtime: 10 };
    // The look at the file answers "unchanged"; the other program writes right after it.
    ipc = guardedCore(file, () => {
      file.disk = "their";
      file.mtime = 10;
    });
    const result = await saveTabToFile(tabOf("old", "mine", 10, 3), createFileChecker());
    expect(result.kind).toBe("changed-on-disk");
    expect(file.disk).toBe("their");
  });

  it("a tab that never saw its file on disk writes it whatever it holds", async () => {
    const file = { disk: "their" as string | null, mtime: 10 };
    ipc = guardedCore(file);
    expect((await saveTabToFile(tabOf("old", "mine", null, null), createFileChecker())).kind).toBe("saved");
    expect(ipc.callsTo("write_text_file")).toEqual([{ path: PATH, content: "mine" }]);
    expect(file.disk).toBe("mine");
  });

  it("a file that cannot be reached is not written", async () => {
    ipc = core("fails", "old");
    expect((await saveTabToFile(tabOf("old", "mine"), createFileChecker())).kind).toBe("unreachable");
    expect(ipc.callsTo("write_text_file")).toEqual([]);
  });

  it("a failed write keeps its message", async () => {
    ipc = installFakeIpc({
      file_stat: () => ({ mtime_ms: 10, size: 3 }),
      write_text_file: () => {
        throw "No space left on device (os error 28)";
      },
    });
    expect(await saveTabToFile(tabOf("old", "mine"), createFileChecker())).toEqual({ kind: "failed", message: "No space left on device (os error 28)" });
  });
});

describe("checkExternalChanges", () => {
  const run = (tabs: Tab[], extra: { saving?: string[]; noticed?: string[] } = {}) => {
    const warn = vi.fn();
    const done = checkExternalChanges({
      tabs: () => tabs,
      noticed: () => new Set(extra.noticed ?? []),
      renaming: () => new Set(),
      saving: () => new Set(extra.saving ?? []),
      checker: createFileChecker(),
      warn,
    });
    return { done, warn };
  };

  it.each<[string, Stat, string | "fails", number | null, string]>([
    ["an unchanged file", { mtime: 10, size: 3 }, "old", 10, "nothing"],
    ["a touched file with our text", { mtime: 15, size: 3 }, "old", 10, "adopted"],
    ["a file first seen", { mtime: 15, size: 3 }, "old", null, "adopted"],
    ["a changed file", { mtime: 15, size: 5 }, "their", 10, "modified"],
    ["a changed file that cannot be read", { mtime: 15, size: 5 }, "fails", 10, "modified"],
    ["a deleted file", null, "fails", 10, "deleted"],
    ["a missing file the tab never saw", null, "fails", null, "nothing"],
    ["a file that cannot be reached", "fails", "old", 10, "unreachable"],
  ])("%s", async (_, stat, disk, mtime, outcome) => {
    ipc = core(stat, disk);
    const tab = tabOf("old", "old", mtime);
    const { done, warn } = run([tab]);
    const result = await done;
    const got =
      result.unreachable.size > 0
        ? "unreachable"
        : result.notices.length
          ? result.notices[0].kind
          : result.adopted.length
            ? "adopted"
            : "nothing";
    expect(got).toBe(outcome);
    expect(warn).toHaveBeenCalledTimes(outcome === "modified" ? 1 : 0);
    if (outcome === "modified") expect(result.notices[0]).toEqual({ tabId: tab.id, kind: "modified", mtime: 15, size: 5 });
    if (outcome === "deleted") expect(result.notices[0]).toEqual({ tabId: tab.id, kind: "deleted", mtime: null, size: null });
  });

  it("skips tabs being saved, tabs with a notice, viewer files and buffers", async () => {
    ipc = core({ mtime: 15, size: 5 }, "their");
    const saving = tabOf("old", "old");
    const noticed = tabOf("old", "old");
    const mail = { ...makeTab("", "m.eml", "/n/m.eml"), diskMtime: 1, diskSize: 1 };
    const { done } = run([saving, noticed, mail, makeTab("x")], { saving: [saving.id], noticed: [noticed.id] });
    const result = await done;
    expect(result.notices).toEqual([]);
    expect(ipc.callsTo("file_stat")).toEqual([]);
  });

  it("a tab saved while its file was being looked at is not reported", async () => {
    let tab = tabOf("old", "old");
    ipc = installFakeIpc({
      file_stat: () => ({ mtime_ms: 15, size: 4 }),
      read_text_file: () => {
        // Our own save lands while the check reads the file.
        tab = { ...tab, savedContent: "mine", content: "mine", diskMtime: 15, diskSize: 4 };
        return "mine";
      },
    });
    const result = await checkExternalChanges({
      tabs: () => [tab],
      noticed: () => new Set(),
      renaming: () => new Set(),
      saving: () => new Set(),
      checker: createFileChecker(),
      warn: vi.fn(),
    });
    expect(result.notices).toEqual([]);
    expect(result.adopted).toEqual([]);
  });

  it("asks for the stats of the tabs ahead while it waits, and reports in tab order", async () => {
    // Twelve notes; the 4th and the 11th changed on disk. Stats answer only when let go.
    const tabs = Array.from({ length: 12 }, (_, i) => ({ ...makeTab("old", `n${i}.md`, `/n/n${i}.md`), diskMtime: 10, diskSize: 3 }));
    const changed = new Set(["/n/n3.md", "/n/n10.md"]);
    const waiting: (() => void)[] = [];
    ipc = installFakeIpc({
      file_stat: ({ path }) =>
        new Promise((answer) => waiting.push(() => answer(changed.has(path as string) ? { mtime_ms: 15, size: 5 } : { mtime_ms: 10, size: 3 }))),
      read_text_file: () => "their",
    });
    const { done } = run(tabs);
    await vi.waitFor(() => expect(ipc!.callsTo("file_stat").length).toBe(8));
    // Let go one at a time: the next tab's stat is asked for as each answer is taken.
    while (ipc.callsTo("file_stat").length < tabs.length || waiting.length) {
      await vi.waitFor(() => expect(waiting.length).toBeGreaterThan(0));
      waiting.shift()!();
    }
    const result = await done;
    expect(ipc.callsTo("file_stat").map((a) => a.path)).toEqual(tabs.map((t) => t.path));
    expect(result.notices.map((n) => n.tabId)).toEqual([tabs[3].id, tabs[10].id]);
  });

  it("the support line points at the first difference", () => {
    expect(diagnosticFields("abcXef", "abcdef")).toMatchObject({ summary: "len disk=6 saved=6 firstDiff@3", firstDiff: 3, diskAround: '"abcXef"' });
    expect(diagnosticFields(null, "abc")).toMatchObject({ summary: "read failed", firstDiff: -1, lenDisk: -1, lenSaved: 3 });
  });

  it("the unreachable set drops closed and reachable tabs and adds the unreachable ones", () => {
    const before = new Set(["gone", "back", "still"]);
    const result = { adopted: [], notices: [], reachable: new Set(["back"]), unreachable: new Set(["still", "new"]) };
    expect([...nextUnreachable(before, new Set(["back", "still", "new"]), result)].sort()).toEqual(["new", "still"]);
    const same = new Set(["still"]);
    expect(nextUnreachable(same, new Set(["still"]), { ...result, reachable: new Set(), unreachable: new Set(["still"]) })).toBe(same);
  });
});
