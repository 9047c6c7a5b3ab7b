import { afterEach, describe, expect, it } from "vitest";
import { compareVersions, isExistingUser, tipsToShow } from "./tipsSchedule";
import { TIP_IDS } from "./tips";

afterEach(() => localStorage.clear());

describe("version order", () => {
  it.each([
    ["1.10.0", "1.9.9", 1],
    ["1.2", "1.2.0", 0],
    ["1.2.0.0", "1.2", 0],
    ["2.0", "10.0", -1],
    ["1.x.3", "1.0.3", 0],
    ["1.beta", "1", 0],
    ["", "0", 0],
    ["1.12.10", "1.12.9", 1],
  ])("%j against %j is %i", (a, b, order) => {
    expect(compareVersions(a, b)).toBe(order);
    expect(compareVersions(b, a)).toBe(-order || 0);
  });
});

describe("who counts as an existing user", () => {
  const storage = (...keys: string[]) => ({ length: keys.length, key: (i: number) => keys[i] ?? null });
  it.each([
    [[], false],
    [["velmor.tips.lastVersion"], false],
    [["other.app", "velmortheme"], false],
    [["velmor.theme"], true],
    [["velmor.tips.lastVersion", "velmor.capture.enabled"], true],
  ])("%j → %s", (keys, existing) => {
    expect(isExistingUser(storage(...(keys as string[])))).toBe(existing);
  });

  it("counts a storage that fails as new", () => {
    const broken = {
      get length(): number {
        throw new Error("SecurityError");
      },
      key: () => null,
    };
    expect(isExistingUser(broken)).toBe(false);
    expect(isExistingUser(null)).toBe(false);
  });
});

describe("the tip shown at start", () => {
  const ctx = (existingUser: boolean, table = {}) => ({ existingUser, tipIds: TIP_IDS, table });

  it("shows the welcome tip on a first start, then nothing for the same version", () => {
    expect(tipsToShow("1.12.10", ctx(false))).toBe("welcome");
    expect(localStorage.getItem("velmor.tips.lastVersion")).toBe("1.12.10");
    expect(tipsToShow("1.12.10", ctx(false))).toBeNull();
  });

  it("shows nothing to an existing user while the what's-new table is empty, but stores the version", () => {
    expect(tipsToShow("1.12.10", ctx(true))).toBeNull();
    expect(localStorage.getItem("velmor.tips.lastVersion")).toBe("1.12.10");
  });

  it("after an update, shows the newest what's-new tip above the previous version and up to this one", () => {
    const table = { "1.9.0": "plan", "1.10.0": "outline", "1.11.0": "sync", "2.0.0": "email" };
    localStorage.setItem("velmor.tips.lastVersion", "1.9.9");
    expect(tipsToShow("1.11.5", ctx(false, table))).toBe("sync");
    localStorage.setItem("velmor.tips.lastVersion", "1.11.0");
    expect(tipsToShow("1.11.5", ctx(false, table))).toBeNull();
    localStorage.setItem("velmor.tips.lastVersion", "1.9.9");
    expect(tipsToShow("1.10", ctx(false, table))).toBe("outline");
  });

  it("for an existing user seeing the tips for the first time, counts from version 0", () => {
    expect(tipsToShow("1.10.0", ctx(true, { "1.10.0": "outline" }))).toBe("outline");
  });

  it("shows nothing for an entry naming a tip that does not exist", () => {
    localStorage.setItem("velmor.tips.lastVersion", "1.0");
    expect(tipsToShow("1.1", ctx(false, { "1.1": "gone" }))).toBeNull();
  });
});
