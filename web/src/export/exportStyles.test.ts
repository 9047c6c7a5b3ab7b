import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { colourHex, exportColours } from "./exportStyles";

const core = vi.hoisted(() => ({ answers: [] as (() => Promise<unknown>)[], asked: 0 }));
vi.mock("../platform/commands", () => ({
  call: (cmd: string) => {
    if (cmd !== "list_system_fonts") throw new Error(`unexpected ${cmd}`);
    core.asked += 1;
    return (core.answers.shift() ?? (() => Promise.reject(new Error("no answer"))))();
  },
}));

describe("export colours", () => {
  it.each([
    ["rgb(24, 63, 70)", "183F46"],
    ["rgba(1,2,3,0.5)", "010203"],
    ["#abc", "AABBCC"],
    ["  #0a3069 ", "0A3069"],
    ["red", null],
    ["#abcd", null],
    ["", null],
  ])("reads %j as %j", (value, hex) => {
    expect(colourHex(value)).toBe(hex);
  });

  afterEach(() => document.documentElement.removeAttribute("style"));

  it("takes the theme's value where there is one and the default elsewhere", () => {
    document.documentElement.style.setProperty("--heading", "rgb(24, 63, 70)");
    document.documentElement.style.setProperty("--accent", "#abc");
    document.documentElement.style.setProperty("--codeblock-bg", "tomato");
    expect(exportColours()).toEqual({ heading: "183F46", tableHeader: "ECE7DC", codeBg: "F6F5EC", accent: "AABBCC" });
  });
});

describe("the machine's font list", () => {
  const FONTS = ["DejaVu Sans", "Loma"];
  // A fresh module each time: the list is kept for the module's life.
  const fresh = async () => {
    vi.resetModules();
    return (await import("./exportStyles")).listSystemFonts;
  };
  beforeEach(() => {
    core.answers = [];
    core.asked = 0;
    (window as unknown as Record<string, unknown>).__VELMOR_IPC__ = {};
  });
  afterEach(() => {
    delete (window as unknown as Record<string, unknown>).__VELMOR_IPC__;
  });

  it("asks the core once, however often and however soon it is wanted again", async () => {
    const list = await fresh();
    core.answers.push(async () => FONTS);
    const [a, b] = await Promise.all([list(), list()]);
    expect(await list()).toEqual(FONTS);
    expect([a, b]).toEqual([FONTS, FONTS]);
    expect(core.asked).toBe(1);
  });

  it.each([
    ["a refusal", () => Promise.reject(new Error("fontconfig failed"))],
    ["an answer that is no list", async () => ({ families: FONTS })],
    ["the empty list the core gives when fontconfig fails", async () => []],
  ])("after %s it gives no fonts, then asks again the next time", async (_, failure) => {
    const list = await fresh();
    core.answers.push(failure, async () => FONTS);
    expect(await list()).toEqual([]);
    expect(await list()).toEqual(FONTS);
    expect(await list()).toEqual(FONTS);
    expect(core.asked).toBe(2);
  });

  it("without the core gives no fonts and asks nothing", async () => {
    delete (window as unknown as Record<string, unknown>).__VELMOR_IPC__;
    const list = await fresh();
    expect(await list()).toEqual([]);
    expect(core.asked).toBe(0);
  });
});
