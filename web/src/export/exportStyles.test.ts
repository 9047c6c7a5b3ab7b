import { afterEach, describe, expect, it } from "vitest";
import { colourHex, exportColours } from "./exportStyles";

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
