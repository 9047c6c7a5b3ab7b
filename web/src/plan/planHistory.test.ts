import { describe, expect, it } from "vitest";
import { HISTORY_LIMIT, PlanHistory } from "./planHistory";

function clock() {
  let t = 1_000;
  return { now: () => t, advance: (ms: number) => (t += ms) };
}

describe("plan history grouping", () => {
  it.each([
    [450, 1],
    [451, 2],
  ])("a change %i ms after the last push makes %i undo step(s)", (gap, steps) => {
    const c = clock();
    const h = new PlanHistory(c.now);
    let text = h.record("a", "ab");
    c.advance(gap);
    text = h.record(text, "abc");
    const seen: string[] = [];
    for (let t: string | null = h.undo(text); t !== null; t = h.undo(t)) seen.push(t);
    expect(seen.length).toBe(steps);
    expect(seen[seen.length - 1]).toBe("a");
  });

  it("grouping is measured from the last push, not the last change", () => {
    const c = clock();
    const h = new PlanHistory(c.now);
    let text = h.record("0", "1");
    for (const next of ["2", "3", "4"]) {
      c.advance(200);
      text = h.record(text, next);
    }
    // 600 ms after the first push the typing of "4" started a new step.
    expect(h.undo(text)).toBe("3");
    expect(h.undo("3")).toBe("0");
  });

  it("ignores a text equal to the content and keeps the redo list", () => {
    const c = clock();
    const h = new PlanHistory(c.now);
    const text = h.record("a", "b");
    h.undo(text);
    expect(h.record("a", "a")).toBe("a");
    expect(h.canRedo).toBe(true);
  });

  it("keeps at most the newest steps", () => {
    const c = clock();
    const h = new PlanHistory(c.now);
    let text = "0";
    for (let i = 1; i <= HISTORY_LIMIT + 5; i++) {
      c.advance(1_000);
      text = h.record(text, String(i));
    }
    let steps = 0;
    let last = text;
    for (let t: string | null = h.undo(text); t !== null; t = h.undo(t)) {
      steps++;
      last = t;
    }
    expect(steps).toBe(HISTORY_LIMIT);
    expect(last).toBe("5");
  });

  it("undo and redo end the group, so the next change is a step of its own", () => {
    const c = clock();
    const h = new PlanHistory(c.now);
    let text = h.record("a", "b");
    text = h.undo(text)!;
    text = h.redo(text)!;
    expect(text).toBe("b");
    text = h.record(text, "c");
    expect(h.undo(text)).toBe("b");
  });
});

describe("plan history and changes made outside the plan view", () => {
  const PLAN0 = "plan 0";
  const PLAN1 = "plan 1";
  const TYPED = "plan 1 + typed prose";

  it("undoes the outside typing first, then the plan change, and redoes both", () => {
    const c = clock();
    const h = new PlanHistory(c.now);
    h.record(PLAN0, PLAN1);
    c.advance(5_000);
    // The source view changes the text; the history does not hear of it.
    let text = h.undo(TYPED)!;
    expect(text).toBe(PLAN1);
    text = h.undo(text)!;
    expect(text).toBe(PLAN0);
    expect(h.undo(text)).toBeNull();
    text = h.redo(text)!;
    expect(text).toBe(PLAN1);
    text = h.redo(text)!;
    expect(text).toBe(TYPED);
    expect(h.redo(text)).toBeNull();
  });

  it("a plan edit right after outside typing starts a new step and keeps the typing", () => {
    const c = clock();
    const h = new PlanHistory(c.now);
    h.record(PLAN0, PLAN1);
    c.advance(100);
    const edited = h.record(TYPED, TYPED + " + plan 2");
    expect(h.undo(edited)).toBe(TYPED);
    expect(h.undo(TYPED)).toBe(PLAN1);
    expect(h.undo(PLAN1)).toBe(PLAN0);
  });

  it("a redo after outside changes keeps the changed text", () => {
    const c = clock();
    const h = new PlanHistory(c.now);
    h.record(PLAN0, PLAN1);
    h.undo(PLAN1);
    expect(h.redo("reloaded from disk")).toBeNull();
    expect(h.undo("reloaded from disk")).toBe(PLAN0);
  });
});
