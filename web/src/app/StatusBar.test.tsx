import { afterEach, describe, expect, it, vi } from "vitest";
import { BackupChip } from "../backup/useAutoBackup";
import { mount, type Mounted } from "../ui/testing/render";
import { countWordsInSlices, cycle, FONT_ORDER, sliceEnd, StatusBar, statusPath, THEME_ORDER } from "./StatusBar";
import { countWords, setWordSegmenterForTests } from "./wordCount";

let m: Mounted | undefined;
afterEach(() => {
  m?.unmount();
  m = undefined;
});

describe("status bar values", () => {
  it.each([
    ["a saved note", { path: "/w/a.md" }, "/w/a.md"],
    ["a buffer", { path: null }, "Untitled buffer"],
    ["no tab", null, ""],
  ])("the path of %s", (_name, tab, shown) => {
    expect(statusPath(tab)).toBe(shown);
  });

  it("the cycles go round and start over from an unknown value", () => {
    expect(FONT_ORDER.map((f) => cycle(FONT_ORDER, f))).toEqual(["inter", "noto", "system"]);
    expect(THEME_ORDER.map((t) => cycle(THEME_ORDER, t))).toEqual(["warm", "nord", "solarized", "clean"]);
    expect(cycle(THEME_ORDER, "dark" as never)).toBe("clean");
  });

  it.each([
    [0, "0 words"],
    [1, "1 word"],
    [2, "2 words"],
    [1204, "1,204 words"],
  ])("a count of %i reads %s", (words, shown) => {
    m = mount(
      <StatusBar message="" path="" backupChip={null} words={words} fontStack="system" theme="clean" onCycleFont={() => undefined} onCycleTheme={() => undefined} outline={null} mode={null} onMode={() => undefined} />,
    );
    expect(m.get(".status-meta").textContent).toBe(shown);
  });
});

describe("counting a long text in slices", () => {
  it("gives the count of the whole text, never cutting a fenced block", async () => {
    const fence = "```js\nconst a = 1;\nlet b = 2;\n```\n";
    const prose = "one two three four five\n";
    const text = (prose.repeat(30) + fence).repeat(40);
    const total = await new Promise<number>((resolve) => countWordsInSlices(text, 0, resolve));
    expect(total).toBe(countWords(text));
    expect(total).toBe(30 * 5 * 40);
    for (let from = 0, guard = 0; from < text.length; guard++) {
      const end = sliceEnd(text, from, 100);
      const slice = text.slice(from, end);
      expect(slice.split("```").length % 2, `slice at ${from}`).toBe(1);
      expect(end > from && guard < 1000).toBe(true);
      from = end;
    }
  });

  it("a very long line is cut at spaces, and a line of one word anywhere but inside a character", () => {
    const line = "word ".repeat(20_000);
    const end = sliceEnd(line, 0, 1000);
    expect(end).toBeLessThanOrEqual(1000);
    expect(line[end]).toBe(" ");
    const emoji = "😀".repeat(5000);
    const cut = sliceEnd(emoji, 0, 1001);
    expect(cut % 2).toBe(0);
  });

  it.each([
    ["a word typed in the middle", (t: string) => t.slice(0, t.length / 2) + " extra" + t.slice(t.length / 2)],
    ["a line added at the start", (t: string) => "a new first line\n" + t],
    ["the last line removed", (t: string) => t.slice(0, t.lastIndexOf("\n", t.length - 2) + 1)],
    ["a fence opened and closed in the middle", (t: string) => t.slice(0, t.length / 2) + "\n```\nx y\n```\n" + t.slice(t.length / 2)],
  ])("a recount after %s counts again only the slices it changed, and the total is right", async (_name, edit) => {
    const segmented: number[] = [];
    setWordSegmenterForTests({
      segment: (text: string) => {
        segmented.push(text.length);
        return text.split(/\s+/).filter(Boolean).map(() => ({ isWordLike: true }));
      },
    });
    try {
      const text = "one two three four five six seven\n".repeat(3000);
      const known = { counts: new Map<string, number>() };
      const count = (t: string) => new Promise<number>((resolve) => countWordsInSlices(t, 0, resolve, known));
      expect(await count(text)).toBe(countWords(text));
      const slices = segmented.length;
      expect(slices).toBeGreaterThan(5);
      segmented.length = 0;
      const edited = edit(text);
      const total = await count(edited);
      const calls = segmented.length;
      expect(total).toBe(countWords(edited));
      expect(calls).toBeLessThanOrEqual(2);
    } finally {
      setWordSegmenterForTests(undefined);
    }
  });

  it("a count stopped between slices never reports", () => {
    vi.useFakeTimers();
    try {
      const done = vi.fn();
      const stop = countWordsInSlices("a b\n".repeat(50_000), 0, done);
      vi.advanceTimersToNextTimer();
      stop();
      vi.runAllTimers();
      expect(done).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the backup chip", () => {
  const now = new Date(2026, 2, 7, 12, 0);
  const today = new Date(2026, 2, 7, 9, 5).getTime();
  const earlier = new Date(2026, 0, 3, 9, 5).getTime();
  it.each([
    ["idle, off", { state: "idle", lastAt: today }, false, null, null],
    ["idle, on, never run", { state: "idle", lastAt: null }, true, null, null],
    ["idle, on, today", { state: "idle", lastAt: today }, true, "☁ Backed up 09:05", "backup-chip backup-chip-idle"],
    ["idle, on, another day", { state: "idle", lastAt: earlier }, true, "☁ Backed up 1/3", "backup-chip backup-chip-idle"],
    ["running, even when off", { state: "running", lastAt: null }, false, " Backing up…", "backup-chip backup-chip-running"],
    ["done", { state: "done", lastAt: today }, true, "✓ Backed up", "backup-chip backup-chip-done"],
    ["error", { state: "error", lastAt: today, lastError: "Disk full" }, true, "⚠ Backup failed", "backup-chip backup-chip-error"],
  ] as const)("%s", (_name, run, enabled, text, className) => {
    m = mount(<BackupChip run={{ lastError: null, ...run }} enabled={enabled} now={now} onError={() => undefined} />);
    const chip = m.query(".backup-chip");
    if (text === null) return expect(chip).toBeNull();
    expect(chip?.textContent).toBe(text);
    expect(chip?.className).toBe(className);
  });

  it("a failed run's chip is a button that shows the whole message", () => {
    const onError = vi.fn();
    m = mount(<BackupChip run={{ state: "error", lastAt: null, lastError: "No space left on device (os error 28)" }} enabled now={new Date()} onError={onError} />);
    const chip = m.get<HTMLButtonElement>("button.backup-chip");
    expect(chip.title).toBe("Auto-backup failed. Click for details");
    chip.click();
    expect(onError).toHaveBeenCalledWith("No space left on device (os error 28)");
    expect(m.query(".backup-spin")).toBeNull();
  });
});
