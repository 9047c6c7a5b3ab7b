import { afterEach, describe, expect, it } from "vitest";
import { KEY_ALPHABET, formatAddedDay, loadConnectedApps, nameProblem, newAppKey, storeConnectedApps, utcDay } from "./connectedApps";

afterEach(() => localStorage.clear());

describe("connected-app keys", () => {
  it("uses 32 distinct characters without l, o, 0 or 1", () => {
    expect(new Set(KEY_ALPHABET).size).toBe(32);
    expect(KEY_ALPHABET).not.toMatch(/[lo01]/);
  });

  it("takes each character from one random byte modulo 32", () => {
    const bytes = [0, 31, 32, 255, 1, 33, ...Array(20).fill(7)];
    const key = newAppKey((buf) => {
      buf.set(bytes);
      return buf;
    });
    expect(key).toBe("vm1-" + "a9a9bb" + "h".repeat(20));
  });

  it("draws a fresh key from the system source every time", () => {
    const a = newAppKey();
    const b = newAppKey();
    expect(a).toMatch(/^vm1-[abcdefghijkmnpqrstuvwxyz23456789]{26}$/);
    expect(a).not.toBe(b);
  });
});

describe("connected-app names", () => {
  const apps = [{ name: "snap", key: "vm1-x", added: "2025-01-05" }];
  it.each([
    ["Snap", "taken"],
    ["  SNAP ", "taken"],
    ["Snap 2", null],
    ["", "empty"],
    ["   ", "empty"],
  ])("%j is %j", (typed, problem) => {
    expect(nameProblem(typed, apps)).toBe(problem);
  });
});

describe("the day an app was connected", () => {
  it.each([
    ["2025-01-05", "5 Jan 2025"],
    ["2024-12-31", "31 Dec 2024"],
    ["2025-02-30", "2025-02-30"],
    ["yesterday", "yesterday"],
    ["", ""],
  ])("%j shows as %j", (stored, shown) => {
    expect(formatAddedDay(stored)).toBe(shown);
  });

  it("is the UTC day, not the local one", () => {
    expect(utcDay(new Date(Date.UTC(2025, 0, 5, 23, 59)))).toBe("2025-01-05");
  });
});

describe("the stored list", () => {
  it("round-trips and drops entries it cannot use", () => {
    storeConnectedApps([{ name: "Snap", key: "vm1-a", added: "2025-01-05" }]);
    expect(loadConnectedApps()).toEqual([{ name: "Snap", key: "vm1-a", added: "2025-01-05" }]);
    localStorage.setItem("velmor.capture.apps", JSON.stringify([{ name: "A", key: "k" }, { name: 3, key: "k" }, "x", null, { name: "B", key: "" }]));
    expect(loadConnectedApps()).toEqual([{ name: "A", key: "k", added: "" }]);
    localStorage.setItem("velmor.capture.apps", "{not json");
    expect(loadConnectedApps()).toEqual([]);
  });
});
