import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, useState } from "react";
import { fakeLayout } from "../../ui/testing/layout";
import { click, mount, press, typeInto, until, type Mounted } from "../../ui/testing/render";
import { DEFAULT_CAPTURE_SETTINGS, type CaptureSettings } from "../../prefs/captureSettings";
import { SettingsDialog } from "../SettingsDialog";
import { defaultSettingsPages, withPage } from "../settingsPages";
import { forgetDrawnFaces } from "../fontFaces";
import { ExportPage, fontOptions } from "./ExportStyleEditor";

let m: Mounted | null = null;
afterEach(() => {
  m?.unmount();
  m = null;
  localStorage.clear();
});

const INSTALLED = ["DejaVu Sans", "Loma", "Noto Sans Thai", "Liberation Mono"];

/** The Settings dialog on its Export page, over a root that keeps the record. */
async function openExport(initial: Partial<CaptureSettings> = {}, fonts: string[] = INSTALLED) {
  const onChange = vi.fn<(s: CaptureSettings) => void>();
  const onClose = vi.fn();
  const loadFonts = vi.fn(async () => fonts);
  const pages = withPage(defaultSettingsPages(), { id: "export", category: "export", render: (ctx) => <ExportPage ctx={ctx} loadFonts={loadFonts} /> });
  function Root() {
    const [settings, setSettings] = useState<CaptureSettings>({ ...DEFAULT_CAPTURE_SETTINGS, ...initial });
    return (
      <SettingsDialog
        settings={settings}
        onChange={(s) => (onChange(s), setSettings(s))}
        failed={[]}
        theme="clean"
        onThemeChange={() => undefined}
        fontStack="system"
        onFontStackChange={() => undefined}
        onClose={onClose}
        pages={pages}
      />
    );
  }
  m = mount(<Root />);
  click([...document.querySelectorAll<HTMLButtonElement>(".settings-nav button")].find((b) => b.textContent === "Export")!);
  await act(async () => {
    await loadFonts.mock.results[0]?.value;
  });
  return { onChange, onClose };
}

const trigger = (label: string) => document.querySelector<HTMLButtonElement>(`button.searchable-select[aria-label="${label}"]`)!;
const options = () => [...document.querySelectorAll<HTMLElement>("[role=option]")].map((o) => o.textContent);
const option = (text: string) => [...document.querySelectorAll<HTMLElement>("[role=option]")].find((o) => o.textContent?.startsWith(text))!;
const saveBar = () => document.querySelector(".export-save-bar")!;
const rowNote = (label: string) => trigger(label).closest(".export-font-row")!.querySelector("small")!;

function choose(label: string, text: string) {
  click(trigger(label));
  click(option(text));
}

describe("the export settings page", () => {
  it("a font changed and changed back leaves nothing to save", async () => {
    await openExport({ pdfFontThai: "Loma" });
    choose("Thai font", "Noto Sans Thai");
    expect(saveBar().textContent).toContain("You have unsaved changes.");
    expect(m!.button("Save").disabled).toBe(false);
    choose("Thai font", "Loma");
    expect(saveBar().textContent).toContain("All changes saved.");
    expect(m!.button("Save").disabled).toBe(true);
    expect(m!.button("Cancel").disabled).toBe(true);
  });

  it("a saved font that is gone is listed as not installed and marks its row", async () => {
    await openExport({ pdfFontLatin: "Gone Sans" });
    expect(rowNote("English font").textContent).toBe("Not installed on this computer, so the PDF will use the default.");
    expect(rowNote("Thai font").textContent).toBe("For example Leelawadee UI, or TH Sarabun New for official documents.");
    click(trigger("English font"));
    expect(options()).toContain("Gone Sansnot installed");
    expect(options()[0]).toBe("Default (System font)");
  });

  it("without the core's list no row warns", async () => {
    await openExport({ pdfFontLatin: "Gone Sans", pdfFontThai: "Whatever" }, []);
    expect(document.querySelectorAll(".export-font-row.missing")).toHaveLength(0);
    expect(fontOptions("Gone Sans", "System font", [], "Aa")).toEqual([
      { value: "", label: "Default (System font)", quiet: true },
      { value: "Gone Sans", label: "Gone Sans" },
    ]);
  });

  it("Reset gives the defaults as a draft and stores nothing until Save", async () => {
    const { onChange } = await openExport({ pdfFontLatin: "Loma", docxStyle: "cordia", docxFontLatin: "DejaVu Sans" });
    click(m!.button("Reset to default"));
    expect(onChange).not.toHaveBeenCalled();
    expect(trigger("English font").textContent).toBe("Default (System font)");
    click(m!.button("Save"));
    expect(onChange.mock.lastCall?.[0]).toMatchObject({ pdfFontLatin: "", docxStyle: "sarabun-th", docxFontLatin: "" });
  });

  it("offers a typed name that is not in the list, and the Word tab shows the style's fonts", async () => {
    const { onChange } = await openExport();
    click(m!.button("Word (.docx)"));
    expect(trigger("English font").textContent).toBe("Default (TH Sarabun New)");
    click(trigger("English font"));
    typeInto(document.querySelector<HTMLInputElement>('input[aria-label="Search fonts, or type a name"]')!, "My Font");
    expect(options()).toEqual(['Use "My Font"not in the list']);
    click(option('Use "My Font"'));
    expect(rowNote("English font").textContent).toBe("Not installed on this computer. Word shows it only where it is installed.");
    click(m!.button("Save"));
    expect(onChange.mock.lastCall?.[0].docxFontLatin).toBe("My Font");
  });

  it.each([
    ["Keep editing", true, undefined],
    ["Discard", false, undefined],
    ["Save", false, "Loma"],
  ])("leaving with unsaved changes: %s", async (answer, stays, stored) => {
    const { onChange, onClose } = await openExport();
    choose("Thai font", "Loma");
    click(document.querySelector('.settings-header [aria-label="Close"]')!);
    const box = await until(() => document.querySelector("[role=alertdialog]"));
    expect(box.textContent).toContain("You have unsaved export settings.");
    click([...box.querySelectorAll("button")].find((b) => b.textContent === answer)!);
    expect(onClose).toHaveBeenCalledTimes(stays ? 0 : 1);
    expect(onChange.mock.lastCall?.[0].pdfFontThai).toBe(stored);
  });
});

describe("a long font list", () => {
  // A window's layout, as far as the list needs one: the rows box is as tall
  // as its rows until the list around it is given its height.
  const SEARCH_PX = 44;
  const contentHeight = (box: Element) => [...box.children].reduce((sum, el) => sum + (parseFloat((el as HTMLElement).style.height) || 30), 8);
  const rowsBox = (el: Element) => el.classList.contains("searchable-select-rows");
  const layout = {
    height(el: Element) {
      if (!rowsBox(el)) return null;
      const limit = parseFloat((el.parentElement as HTMLElement).style.maxHeight);
      return Number.isNaN(limit) ? contentHeight(el) : Math.min(contentHeight(el), limit - SEARCH_PX);
    },
    content: (el: Element) => (rowsBox(el) ? contentHeight(el) : null),
  };
  let restore: () => void = () => undefined;
  beforeEach(() => void (restore = fakeLayout(layout)));
  afterEach(() => restore());

  const families = Array.from({ length: 1000 }, (_, i) => `Family ${String(i).padStart(4, "0")}`);
  const search = () => document.querySelector<HTMLInputElement>('input[aria-label="Search fonts, or type a name"]')!;
  const activeRow = () => document.querySelector<HTMLElement>(".searchable-select-row.active")!;

  it("opens with only the rows in view drawn, and each name comes in its own face a frame later, at once after that", async () => {
    forgetDrawnFaces();
    await openExport({}, families);
    click(trigger("English font"));
    const faces = () => [...document.querySelectorAll<HTMLElement>("[role=option] .searchable-select-text > span")].map((s) => s.style.fontFamily);
    expect(faces().length).toBeGreaterThan(5);
    expect(faces().length).toBeLessThan(20);
    // The frame that opens the list looks no face up.
    expect(faces().every((f) => f === "")).toBe(true);
    await until(() => faces().slice(1).every((f) => f !== ""), "every shown name in its face");
    expect(faces().slice(0, 3)).toEqual(["", '"Family 0000"', '"Family 0001"']);

    // A search brings new names, drawn plain first; a name seen before keeps its face.
    typeInto(search(), "Family 099");
    expect(faces()).toEqual(Array(11).fill(""));
    await until(() => faces().slice(0, 10).every((f) => f !== ""), "the searched names in their faces");
    expect(faces().at(-1)).toBe("");
    typeInto(search(), "Family 000");
    expect(faces().slice(0, 3)).toEqual(['"Family 0000"', '"Family 0001"', '"Family 0002"']);

    click(trigger("English font"));
    click(trigger("English font"));
    expect(faces().slice(1).every((f) => f !== "")).toBe(true);
  });

  it("follows the keys past the drawn rows and chooses the active one", async () => {
    const { onChange } = await openExport({}, families);
    click(trigger("English font"));
    const list = document.querySelector(".searchable-select-list")!;
    for (let i = 0; i < 60; i++) press(list, "ArrowDown");
    await until(() => activeRow()?.dataset.row === "60");
    expect(activeRow().textContent).toBe("Family 0059Aa 123");
    expect(document.querySelectorAll("[role=option]").length).toBeLessThan(20);
    press(list, "ArrowUp");
    await until(() => activeRow()?.dataset.row === "59");
    press(list, "Enter");
    expect(trigger("English font").textContent).toBe("Family 0058");
    click(m!.button("Save"));
    expect(onChange.mock.lastCall?.[0].pdfFontLatin).toBe("Family 0058");
  });

  it("opens on the saved font far down the list", async () => {
    await openExport({ pdfFontLatin: "Family 0700" }, families);
    click(trigger("English font"));
    await until(() => activeRow()?.textContent === "Family 0700Aa 123");
    expect(activeRow().getAttribute("aria-selected")).toBe("true");
  });

  it.each([
    ["Family 0999", ["Family 0999Aa 123"]],
    ["FAMILY 099", [...Array.from({ length: 10 }, (_, i) => `Family 099${i}Aa 123`), 'Use "FAMILY 099"not in the list']],
    ["family 0999 ", ["Family 0999Aa 123"]],
    ["Default", ['Use "Default"not in the list']],
  ])("a search for %j leaves %j", async (typed, left) => {
    await openExport({}, families);
    click(trigger("English font"));
    typeInto(search(), typed);
    expect(options()).toEqual(left);
    expect(activeRow().dataset.row).toBe("0");
  });

  it("a search from far down the list shows its first rows", async () => {
    await openExport({ pdfFontLatin: "Family 0900" }, families);
    click(trigger("English font"));
    await until(() => activeRow()?.textContent === "Family 0900Aa 123");
    typeInto(search(), "Family 00");
    await until(() => options()[0] === "Family 0000Aa 123");
    expect(options()).toHaveLength(document.querySelectorAll("[role=option]").length);
    expect(options().length).toBeLessThan(20);
  });
});
