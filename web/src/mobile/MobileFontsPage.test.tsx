import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { exportFontsFromSettings } from "../prefs/exportFonts";
import { docxFonts } from "../export/exportStyles";
import { readSetting } from "../prefs/settingKeys";
import { click, mount, typeInto, until, type Mounted } from "../ui/testing/render";
import { MobileFontsPage } from "./MobileFontsPage";

let m: Mounted | undefined;
afterEach(() => {
  m?.unmount();
  m = undefined;
  localStorage.clear();
});

const field = (label: string, group: "PDF" | "Word") => {
  const heading = Array.from(document.querySelectorAll("h2")).find((h) => h.textContent === group)!;
  const box = heading.nextElementSibling!;
  const row = Array.from(box.querySelectorAll("label")).find((l) => l.firstChild?.textContent === label);
  return row?.querySelector("input") ?? null;
};

function choose(select: HTMLSelectElement, value: string) {
  act(() => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

describe("the Word and PDF fonts page", () => {
  it.each([
    ["no list from the machine", () => Promise.resolve([]), "Thonburi", "Menlo"],
    ["a list that could not be read", () => Promise.reject(new Error("no core")), "Thonburi", "Menlo"],
    ["the list's own letter case", () => Promise.resolve(["noto sans thai", "dejavu sans mono"]), "Noto Sans Thai", "DejaVu Sans Mono"],
    // The candidates' order decides, not the machine's; the system alias is never offered.
    ["several candidates", () => Promise.resolve(["ui-monospace", "Noto Sans Thai", "Tahoma", "Consolas"]), "Tahoma", "Consolas"],
    ["only a system alias", () => Promise.resolve(["ui-monospace"]), "Thonburi", "Menlo"],
  ])("with %s, the Thai and code placeholders are %s and %s", async (_, loadFonts, thai, code) => {
    m = mount(<MobileFontsPage onBack={vi.fn()} loadFonts={loadFonts} />);
    await until(() => field("Thai font", "PDF")!.placeholder === thai && field("Code font", "PDF")!.placeholder === code, `placeholders ${thai}, ${code}`);
    expect(field("English font", "PDF")!.placeholder).toBe("System font");
  });

  it.each([
    ["PDF", "English font", "velmor.export.pdfFontLatin"],
    ["PDF", "Thai font", "velmor.export.pdfFontThai"],
    ["PDF", "Code font", "velmor.export.pdfFontMono"],
    ["Word", "English font", "velmor.export.docxFontLatin"],
    ["Word", "Thai font", "velmor.export.docxFontComplex"],
  ] as const)("%s %s is stored at every keystroke, where export reads it", (group, label, key) => {
    m = mount(<MobileFontsPage onBack={vi.fn()} loadFonts={() => Promise.resolve([])} />);
    const input = field(label, group)!;
    expect(input.getAttribute("autocapitalize")).toBe("off");
    expect(input.getAttribute("spellcheck")).toBe("false");
    typeInto(input, "S");
    expect(localStorage.getItem(key)).toBe("S");
    typeInto(input, "Sarabun");
    expect(localStorage.getItem(key)).toBe("Sarabun");
    const pdf = exportFontsFromSettings().bodyStack + exportFontsFromSettings().monoStack;
    const word = docxFonts(readSetting("exportDocxStyle"));
    expect(group === "PDF" ? pdf.includes('"Sarabun"') : Object.values(word).includes("Sarabun")).toBe(true);
    typeInto(input, "");
    expect(localStorage.getItem(key)).toBe("");
  });

  it("a stored font shows in its field; the Word style is stored on choosing, and the placeholders follow it", () => {
    localStorage.setItem("velmor.export.pdfFontThai", "Garuda");
    localStorage.setItem("velmor.export.docxStyle", "no-such-style");
    m = mount(<MobileFontsPage onBack={vi.fn()} loadFonts={() => Promise.resolve([])} />);
    expect(field("Thai font", "PDF")!.value).toBe("Garuda");
    const style = m.get<HTMLSelectElement>("select");
    expect(style.value).toBe("sarabun-th");
    expect(field("English font", "Word")!.placeholder).toBe("TH Sarabun New");
    choose(style, "cordia");
    expect(localStorage.getItem("velmor.export.docxStyle")).toBe("cordia");
    expect(field("English font", "Word")!.placeholder).toBe("Cordia New");
    expect(field("Thai font", "Word")!.placeholder).toBe("Cordia New");
  });

  it("offers the Chinese, Japanese and Korean font only once set elsewhere, and keeps it while it is cleared", () => {
    m = mount(<MobileFontsPage onBack={vi.fn()} loadFonts={() => Promise.resolve([])} />);
    expect(field("Chinese, Japanese, Korean", "Word")).toBeNull();
    m.unmount();

    localStorage.setItem("velmor.export.docxFontEastAsian", "Noto Sans CJK JP");
    m = mount(<MobileFontsPage onBack={vi.fn()} loadFonts={() => Promise.resolve([])} />);
    const input = field("Chinese, Japanese, Korean", "Word")!;
    expect(input.value).toBe("Noto Sans CJK JP");
    expect(input.placeholder).toBe("Word's default");
    typeInto(input, "");
    expect(readSetting("exportDocxFontEastAsian")).toBe("");
    expect(field("Chinese, Japanese, Korean", "Word")).not.toBeNull();
  });

  it("goes back from its Settings link", () => {
    const onBack = vi.fn();
    m = mount(<MobileFontsPage onBack={onBack} loadFonts={() => Promise.resolve([])} />);
    click(Array.from(document.querySelectorAll("button")).find((b) => b.textContent?.includes("Settings"))!);
    expect(onBack).toHaveBeenCalledTimes(1);
  });
});
