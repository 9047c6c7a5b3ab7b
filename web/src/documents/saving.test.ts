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

describe("saveTabToFile", () => {
  it.each<[string, Stat, string | "fails", string]>([
    ["an unchanged file is written", { mtime: 10, size: 3 }, "old", "saved"],
    ["a touched file whose text is still ours is written", { mtime: 15, size: 3 }, "old", "saved"],
    ["the same text with CR LF on disk counts as ours", { mtime: 15, size: 4 }, "o\r\nd", "saved"],
    ["a missing file is written anew", null, "fails", "saved"],
    ["a file changed by another program is not written", { mtime: 15, size: 5 }, "their", "changed-on-disk"],
    ["a file that cannot be read again is not written", { mtime: 15, size: 5 }, "fails", "changed-on-disk"],
    ["a file that cannot be reached is not written", "fails", "old", "unreachable"],
  ])("%s", async (_, stat, disk, outcome) => {
    ipc = core(stat, disk);
    const saved = disk === "o\r\nd" ? "o\nd" : "old";
    const result = await saveTabToFile(tabOf(saved, "mine"), createFileChecker());
    expect(result.kind).toBe(outcome);
    expect(ipc.callsTo("write_text_file")).toEqual(outcome === "saved" ? [{ path: PATH, content: "mine" }] : []);
    if (result.kind === "saved") expect(result.record).toMatchObject({ savedContent: "mine", diskMtime: 20, diskSize: 9 });
    if (result.kind === "changed-on-disk") expect(result.stat).toEqual(stat);
  });

  it("a tab that never saw its file on disk is written without a look", async () => {
    ipc = core({ mtime: 15, size: 5 }, "their");
    expect((await saveTabToFile(tabOf("old", "mine", null, null), createFileChecker())).kind).toBe("saved");
    expect(ipc.callsTo("read_text_file")).toEqual([]);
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
