import { JSDOM } from "jsdom";
import { describe, expect, it } from "vitest";
import { buildPlanHtml, planPageRecord } from "./exportPlanHtml";
import { isHighlightColour } from "./planColours";
import { addDays } from "./planDates";

const TODAY = "2025-03-12";

function note(rows: string[], block: string[], header = "| # | Task | Start | Days | % | Resource | Notes |"): string {
  return [header, "| --- | --- | --- | --- | --- | --- | --- |", ...rows, "", "```velmor-plan", "version: 1", ...block, "```", ""].join("\n");
}

const PLAN = note(
  [
    "| 1 | Phase | | | | | |",
    "| 2 | Design | 2025-03-03 | 5 | 40 | Ann, Bo | first |",
    "| 3 | Build | | 4 | 0 | Ann | |",
    "| 4 | Launch | | 0 | | | |",
  ],
  [
    "start: 2025-03-03",
    "workdays: [mon, tue, wed, thu, fri]",
    "tree: { 1: [2, 3] }",
    "deps: { 3: [{ on: 2, type: SS, lag: 1 }], 4: [{ on: 3, type: FS, lag: 0 }] }",
    "view: { zoom: day, cols: { task: 260, notes: 20, bogus: 999 }, colOrder: [notes, bogus, task, notes], colors: { 2: teal, 3: mauve } }",
  ],
);

/** Runs the page's own script in a window and hands back its document. */
function openPage(html: string): { doc: Document; win: Window } {
  const dom = new JSDOM(html, { runScripts: "dangerously", pretendToBeVisual: true });
  return { doc: dom.window.document, win: dom.window as unknown as Window };
}

describe("the plan page record", () => {
  it("keeps the view's widths over the defaults, its order, labels and known colours", () => {
    const r = planPageRecord(PLAN, "Roadmap", TODAY, { mode: "tasks" }, "en")!;
    expect(r.cols).toMatchObject({ id: 30, task: 260, start: 96, notes: 20, predecessor: 112 });
    expect(r.cols).not.toHaveProperty("bogus");
    expect(r.colOrder).toEqual(["notes", "task", "days", "start", "end", "percent", "predecessor", "resource"]);
    expect(r.colors).toEqual({ 2: "teal" });
    expect(r.zoom).toBe("day");
    expect(r.tasks.map((t) => [t.id, t.dispDays, t.predText])).toEqual([
      [1, "5", ""],
      [2, "5", ""],
      [3, "4", "2SS+1"],
      [4, "0", "3"],
    ]);
  });

  it("takes the dialog's columns and zoom, with the task column always kept", () => {
    const r = planPageRecord(PLAN, "R", TODAY, { columns: ["start"], zoom: "month" })!;
    expect(r.colOrder).toEqual(["task", "start"]);
    expect(r.zoom).toBe("month");
  });

  it("groups the resources view with negative ids counting down and a conflict range per booking", () => {
    const overlap = note(
      ["| 1 | A | 2025-03-03 | 5 | | Ann | |", "| 2 | B | 2025-03-05 | 5 | | Ann | |", "| 3 | M | 2025-03-05 | 0 | | Ann | |", "| 4 | C | 2025-03-03 | 2 | | | |"],
      ["start: 2025-03-03"],
    );
    const r = planPageRecord(overlap, "R", TODAY, { mode: "resources" }, "en")!;
    expect(r.tasks.map((t) => t.id)).toEqual([-1, -2, -3, -4, -5, -6]);
    expect(r.labels.map((l) => (l.kind === "group" ? `${l.name}:${l.days}:${l.count}:${l.conflict}` : l.name))).toEqual([
      "Ann:10:3:true",
      "A",
      "B",
      "M",
      "(Unassigned):2:1:false",
      "C",
    ]);
    expect(r.conflictRanges).toEqual([
      { row: 1, s: "2025-03-05", e: "2025-03-07" },
      { row: 2, s: "2025-03-05", e: "2025-03-07" },
    ]);
    expect(r.tasks.every((t) => t.deps.length === 0)).toBe(true);
  });

  it("gives null for a note without a plan block", () => {
    expect(buildPlanHtml("# Just a note\n", "x", TODAY)).toBeNull();
  });
});

describe("the exported page", () => {
  it.each([
    ["a tag", "<img src=x onerror=alert(1)>"],
    ["an ampersand", "Tom & Jerry"],
    ["quotes", `say "hi" it's`],
    ["a script end", "</script><script>window.__owned=1</script>"],
  ])("shows a name holding %s as text in the heading, title and table", (_label, name) => {
    const plan = note([`| 1 | ${name} | 2025-03-03 | 2 | | ${name} | |`], ["start: 2025-03-03"]);
    const html = buildPlanHtml(plan, name, TODAY)!;
    expect(html.match(/<\/script/gi)).toHaveLength(1);
    const { doc, win } = openPage(html);
    expect(doc.querySelector("h1")!.textContent).toBe(name);
    expect(doc.title).toBe(`${name}: Plan`);
    expect(doc.querySelector(".plan-name-cell")!.textContent).toBe(name);
    expect([...doc.querySelectorAll(".plan-trow .plan-cell-text[title]")].map((e) => e.getAttribute("title"))).toContain(name);
    expect(doc.querySelectorAll("img")).toHaveLength(0);
    expect((win as unknown as { __owned?: number }).__owned).toBeUndefined();
  });

  it("gives a hostile colour no class, runs nothing, and tints the known ones", () => {
    const hostile = `x"><img src=x onerror="window.__owned=1">`;
    const plan = note(["| 1 | A | 2025-03-03 | 2 | | | |", "| 2 | B | 2025-03-03 | 2 | | | |"], ["start: 2025-03-03", `view: { colors: { 1: '${hostile}', 2: pink } }`]);
    const { doc, win } = openPage(buildPlanHtml(plan, "R", TODAY)!);
    const rows = [...doc.querySelectorAll(".plan-trow")];
    expect(rows.map((r) => [...r.classList].filter((c) => c.startsWith("hl-")))).toEqual([[], ["hl-pink"]]);
    expect(doc.querySelectorAll("img")).toHaveLength(0);
    expect((win as unknown as { __owned?: number }).__owned).toBeUndefined();
    expect(isHighlightColour(hostile)).toBe(false);
  });

  it("titles an empty base name ': Plan' with an empty heading", () => {
    const { doc } = openPage(buildPlanHtml(PLAN, "", TODAY)!);
    expect(doc.title).toBe(": Plan");
    expect(doc.querySelector("h1")!.textContent).toBe("");
  });

  it("never coarsens the zoom: 900 days by day are 30 px a day", () => {
    const start = "2024-01-01";
    const plan = note([`| 1 | Long | ${start} | 900 | | | |`], [`start: ${start}`, "workdays: [sun, mon, tue, wed, thu, fri, sat]", "view: { zoom: day }"]);
    const today = addDays(start, 100);
    const { doc } = openPage(buildPlanHtml(plan, "R", today)!);
    // 900 days from the start, 3 days of lead and 10 of tail.
    expect(doc.querySelector(".plan-gantt-header")!.getAttribute("width")).toBe(String((900 + 3 + 10 - 1) * 30));
    expect(doc.querySelectorAll(".plan-axis-tick").length).toBe(912);
  });

  it("collapses a summary's rows and bars, and a row press marks its links active", () => {
    const { doc } = openPage(buildPlanHtml(PLAN, "R", TODAY)!);
    const rowIds = () => [...doc.querySelectorAll(".plan-trow")].map((r) => r.getAttribute("data-row"));
    expect(rowIds()).toEqual(["1", "2", "3", "4"]);
    expect(doc.querySelectorAll(".plan-bar-g")).toHaveLength(2);
    expect(doc.querySelectorAll(".plan-dep-link")).toHaveLength(2);

    (doc.querySelector('[data-collapse="1"]') as HTMLElement).click();
    expect(rowIds()).toEqual(["1", "4"]);
    expect(doc.querySelectorAll(".plan-bar-g")).toHaveLength(0);
    expect(doc.querySelector('[data-collapse="1"]')!.getAttribute("title")).toBe("Expand");
    (doc.querySelector('[data-collapse="1"]') as HTMLElement).click();

    (doc.querySelector('.plan-trow[data-row="3"] .plan-name-cell') as HTMLElement).click();
    expect(doc.querySelector('.plan-trow[data-row="3"]')!.classList.contains("selected")).toBe(true);
    const links = [...doc.querySelectorAll(".plan-dep-link")];
    expect(links.map((l) => l.getAttribute("class"))).toEqual(["plan-dep-link active", "plan-dep-link active"]);
    expect(links.every((l) => l.getAttribute("marker-end") === "url(#planDepArrowA)")).toBe(true);

    (doc.querySelector('.plan-trow[data-row="3"]') as HTMLElement).click();
    expect(doc.querySelectorAll(".selected, .plan-dep-link.active")).toHaveLength(0);
  });

  it("draws the rows near the view in both panes, and the rest as they scroll into it", () => {
    const rows = Array.from({ length: 400 }, (_, i) => `| ${i + 1} | Row ${i + 1} | 2025-03-03 | 2 | | | |`);
    const deps = "deps: { 400: [{ on: 1, type: FS, lag: 0 }] }";
    const { doc, win } = openPage(buildPlanHtml(note(rows, ["start: 2025-03-03", deps]), "R", TODAY)!);
    const drawn = () => [...doc.querySelectorAll(".plan-trow")].map((r) => Number(r.getAttribute("data-row")));
    const bars = () => [...doc.querySelectorAll(".plan-bar-g")].map((r) => Number(r.getAttribute("data-row")));
    expect(drawn()[0]).toBe(1);
    expect(drawn().length).toBeLessThan(100);
    expect(bars()).toEqual(drawn());
    // The link from the first row to the last passes through the view, so it is drawn.
    expect(doc.querySelectorAll(".plan-dep-link")).toHaveLength(1);
    expect((doc.querySelector(".plan-gantt-body")!.parentElement as HTMLElement).style.height).toBe(`${400 * 32}px`);

    const pane = doc.getElementById("paneGantt")!;
    pane.scrollTop = 380 * 32;
    pane.dispatchEvent(new (win as unknown as { Event: typeof Event }).Event("scroll"));
    expect(drawn()).toContain(400);
    expect(drawn()).not.toContain(1);
    expect(bars()).toEqual(drawn());
    // What lies above the drawn rows keeps its height, so the panes stay aligned.
    const spacer = doc.querySelector(".plan-table > div:not(.plan-thead) > div") as HTMLElement;
    expect(spacer.style.height).toBe(`${(drawn()[0] - 1) * 32}px`);
  });

  describe("a long plan's drawn rows", () => {
    // Forty phases of a summary and nine tasks, each task after the first following the one before it.
    const lines: string[] = [];
    const tree: string[] = [];
    const deps: string[] = [];
    for (let p = 0; p < 40; p++) {
      const s = p * 10 + 1;
      lines.push(`| ${s} | Phase ${p + 1} | | | | | |`);
      for (let c = s + 1; c <= s + 9; c++) {
        lines.push(`| ${c} | Task ${c} | 2025-03-03 | 2 | | | |`);
        if (c > s + 1) deps.push(`${c}: [{ on: ${c - 1}, type: FS, lag: 0 }]`);
      }
      tree.push(`${s}: [${Array.from({ length: 9 }, (_, i) => s + 1 + i).join(", ")}]`);
    }
    const plan = note(lines, ["start: 2025-03-03", `tree: { ${tree.join(", ")} }`, `deps: { ${deps.join(", ")} }`]);
    const shownIds = (collapsed: Set<number>) => Array.from({ length: 400 }, (_, i) => i + 1).filter((id) => !collapsed.has(id - ((id - 1) % 10)) || (id - 1) % 10 === 0);

    type Step = { scroll: number } | { collapse: number };
    const down = (from: number, frames: number): Step[] => Array.from({ length: frames }, (_, i) => ({ scroll: from + (i + 1) * 160 }));
    it.each<[string, Step[]]>([
      ["as opened", []],
      ["scrolled down a frame at a time", down(0, 60)],
      ["jumped to the end", [{ scroll: 400 * 32 }]],
      ["jumped to the end, then up a frame at a time", [{ scroll: 400 * 32 }, ...down(0, 50).map((s) => ({ scroll: 400 * 32 - (s as { scroll: number }).scroll }))]],
      ["jumped from the end to the middle", [{ scroll: 400 * 32 }, { scroll: 200 * 32 }]],
      ["collapsed in the view while scrolled", [{ scroll: 100 * 32 }, { collapse: 101 }]],
      ["collapsed, scrolled on and expanded again", [{ scroll: 100 * 32 }, { collapse: 101 }, ...down(100 * 32, 20), { scroll: 100 * 32 }, { collapse: 101 }]],
      ["collapsed near the end, then jumped to the top", [{ scroll: 380 * 32 }, { collapse: 381 }, { scroll: 0 }]],
    ])("has a contiguous run of rows around the view in both panes, %s", (_label, steps) => {
      const { doc, win } = openPage(buildPlanHtml(plan, "R", TODAY)!);
      const pane = doc.getElementById("paneGantt")!;
      const collapsed = new Set<number>();
      for (const step of steps) {
        if ("scroll" in step) {
          pane.scrollTop = step.scroll;
          pane.dispatchEvent(new (win as unknown as { Event: typeof Event }).Event("scroll"));
        } else {
          const button = doc.querySelector(`[data-collapse="${step.collapse}"]`) as HTMLElement | null;
          expect(button).not.toBeNull();
          button!.click();
          if (collapsed.has(step.collapse)) collapsed.delete(step.collapse);
          else collapsed.add(step.collapse);
        }
      }
      const ids = shownIds(collapsed);
      const left = [...doc.querySelectorAll(".plan-trow")].map((r) => Number(r.getAttribute("data-row")));
      const lo = ids.indexOf(left[0]);
      expect(lo).toBeGreaterThanOrEqual(0);
      expect(left).toEqual(ids.slice(lo, lo + left.length));
      // The rows in view are among them.
      const top = Math.max(0, pane.scrollTop - 46);
      expect(lo).toBeLessThanOrEqual(Math.floor(top / 32));
      expect(lo + left.length).toBeGreaterThanOrEqual(Math.min(ids.length, Math.ceil((top + 768) / 32)));
      // The chart draws the same rows, each on its own line.
      const titles = [...doc.querySelectorAll(".plan-gantt-body title")].map((t) => t.textContent!.split("\n")[0]);
      expect(titles).toEqual(left.map((id) => ((id - 1) % 10 === 0 ? `Phase ${(id - 1) / 10 + 1}` : `Task ${id}`)));
      for (const bar of doc.querySelectorAll(".plan-bar-g")) {
        const k = ids.indexOf(Number(bar.getAttribute("data-row")));
        expect(bar.querySelector(".plan-bar")!.getAttribute("y")).toBe(String(k * 32 + 8));
      }
      // Each drawn link runs from its predecessor's line to its task's.
      const ends = [...doc.querySelectorAll(".plan-dep-link")].map((l) => {
        const ys = [...l.getAttribute("d")!.matchAll(/-?[\d.]+,(-?[\d.]+)/g)].map((m) => Number(m[1]));
        return `${ys[0]}>${ys[ys.length - 1]}`;
      });
      const want = left.filter((id) => (id - 1) % 10 > 1).map((id) => `${(ids.indexOf(id) - 1) * 32 + 16}>${ids.indexOf(id) * 32 + 16}`);
      expect(ends).toEqual(expect.arrayContaining(want));
    });
  });

  it("shades weekends by day and nothing by month", () => {
    const { doc } = openPage(buildPlanHtml(PLAN, "R", TODAY)!);
    expect(doc.querySelectorAll(".plan-gantt-body .plan-weekend").length).toBeGreaterThan(0);
    (doc.querySelector('[data-zoom="month"]') as HTMLElement).click();
    expect(doc.querySelector('[data-zoom="month"]')!.classList.contains("active")).toBe(true);
    expect(doc.querySelector('[data-zoom="day"]')!.classList.contains("active")).toBe(false);
    expect(doc.querySelectorAll(".plan-weekend, .plan-holiday, .plan-axis-tick")).toHaveLength(0);
    expect(doc.querySelectorAll(".plan-axis-month").length).toBeGreaterThan(0);
  });

  it.each([
    ["day", 35],
    ["week", 90],
    ["month", 200],
  ] as const)("keeps today and at least the minimum days for an all-past plan by %s", (zoom, minimum) => {
    const plan = note(["| 1 | Old | 2020-01-06 | 2 | | | |"], ["start: 2020-01-06", `view: { zoom: ${zoom} }`]);
    const today = "2020-01-10";
    const { doc } = openPage(buildPlanHtml(plan, "R", today)!);
    const width = { day: 30, week: 16, month: 5 }[zoom];
    expect(Number(doc.querySelector(".plan-gantt-header")!.getAttribute("width"))).toBe(minimum * width);
    expect(doc.querySelectorAll(".plan-today-line, .plan-today-mark")).toHaveLength(2);
  });

  it("shows the resources view with group stats and hatched overlaps", () => {
    const plan = note(["| 1 | A | 2025-03-03 | 5 | | Ann | |", "| 2 | B | 2025-03-05 | 5 | | Ann | |"], ["start: 2025-03-03"]);
    const { doc } = openPage(buildPlanHtml(plan, "R", TODAY, { mode: "resources" }, "en")!);
    expect(doc.querySelector(".plan-rsrc-gstat")!.textContent).toBe("10d · 2 · ⚠");
    expect(doc.querySelectorAll(".plan-conflict-rect")).toHaveLength(2);
    expect(doc.querySelector(".meta")!.textContent).toContain("Resource view · read-only · 2025-03-12");
  });
});
