import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { click, mount, press, type Mounted } from "../ui/testing/render";
import { FileActions } from "./FileActions";
import { FormattingToolbar } from "./FormattingToolbar";
import { LanguageToolbar } from "./LanguageToolbar";
import { Ribbon } from "./Ribbon";
import { CELL_SUFFIX, controlEnabled, headingTriggerLabel, shortcutLabel, toolbarFor, type ToolbarContext } from "./toolbarModel";
import { TokenGenerator } from "../generators/TokenGenerator";

describe("which toolbar a document gets", () => {
  const base: ToolbarContext = { kind: "markdown", email: false, diagram: false, html: false, plan: false, planView: false, mode: "live" };
  it.each([
    [{}, "formatting"],
    [{ mode: "source" }, "formatting"],
    [{ mode: "reading" }, "none"],
    [{ kind: "text" }, "language"],
    [{ kind: "text", mode: "reading" }, "language"],
    [{ email: true, kind: "text" }, "none"],
    [{ diagram: true, kind: "text" }, "none"],
    [{ html: true, kind: "text" }, "html"],
    [{ plan: true, planView: true }, "none"],
    [{ plan: true }, "plan"],
  ] as const)("%o gets %s", (over, choice) => {
    expect(toolbarFor({ ...base, ...over })).toBe(choice);
  });
});

describe("controls in a table cell", () => {
  it.each([
    ["bold", true, true],
    ["link", true, true],
    ["undo", true, true],
    ["generator", true, true],
    ["outline", true, true],
    ["heading", false, false],
    ["bulletList", false, false],
    ["fixNumbering", false, false],
    ["codeBlock", false, false],
    ["table", false, false],
    ["horizontalRule", false, false],
    ["qr", false, false],
    ["diagram", false, false],
    ["image", true, false],
  ] as const)("%s: without an image handler %s, with one %s", (control, plain, withHandler) => {
    expect(controlEnabled(control, true, false)).toBe(plain);
    expect(controlEnabled(control, true, true)).toBe(withHandler);
    expect(controlEnabled(control, false, true)).toBe(true);
  });

  it.each([
    [2, "Heading level: Heading 2"],
    [0, "Heading level"],
    [7, "Heading level"],
  ])("labels the heading trigger for level %s", (level, label) => expect(headingTriggerLabel(level)).toBe(label));

  it("names Ctrl off a Mac", () => {
    expect(shortcutLabel("outline", false)).toBe("Ctrl+Shift+I");
    expect(shortcutLabel("sidebar", true)).toBe("⌘⇧E");
  });
});

describe("toolbar components", () => {
  let m: Mounted;
  beforeEach(() => {
    localStorage.clear();
    m = mount();
  });
  afterEach(() => m.unmount());
  const byLabel = (label: string) => m.query<HTMLButtonElement>(`[aria-label="${label}"]`);

  it("follows the caret's heading and sends the chosen level", () => {
    const onFormat = vi.fn();
    m.render(<FormattingToolbar onFormat={onFormat} onUndo={vi.fn()} onRedo={vi.fn()} active={{ formats: new Set(["bold"]), heading: 2 }} />);
    expect(byLabel("Bold (Ctrl+B)")!.getAttribute("aria-pressed")).toBe("true");
    expect(byLabel("Fix list numbering (whole file)")!.hasAttribute("aria-pressed")).toBe(false);
    click(byLabel("Heading level: Heading 2")!);
    const items = [...m.container.querySelectorAll('[role="menuitemradio"]')];
    expect(items.find((i) => i.getAttribute("aria-checked") === "true")!.textContent).toContain("Heading 2");
    click(items[3]);
    expect(onFormat).toHaveBeenCalledWith("heading3");
    expect(m.container.querySelector('[role="menu"]')).toBeNull();
  });

  it("leaves the pressed state out when no formats are given, and disables block controls in a cell", () => {
    m.render(<FormattingToolbar onFormat={vi.fn()} onUndo={vi.fn()} onRedo={vi.fn()} inTableCell onCellLineBreak={vi.fn()} onInsertQr={vi.fn()} />);
    expect(byLabel("Bold (Ctrl+B)")!.hasAttribute("aria-pressed")).toBe(false);
    expect(byLabel("Quote" + CELL_SUFFIX)!.disabled).toBe(true);
    expect(byLabel("QR code" + CELL_SUFFIX)!.disabled).toBe(true);
    expect(byLabel("Heading level" + CELL_SUFFIX)!.disabled).toBe(true);
    expect(byLabel("Line break in cell (Shift+Enter)")!.disabled).toBe(false);
    expect(byLabel("Image")!.disabled).toBe(false);
  });

  it("closes the Export menu on Escape without exporting, and exports a chosen item", () => {
    const onExport = vi.fn();
    const items = [
      { format: "pdf", label: "PDF" },
      { format: "print", label: "Print" },
    ];
    m.render(<FileActions canSave onSave={vi.fn()} onSaveAs={vi.fn()} canExport onExport={onExport} exportItems={items} />);
    click(byLabel("Export")!);
    press(window, "Escape");
    expect(m.container.querySelector('[role="menu"]')).toBeNull();
    click(byLabel("Export")!);
    click(m.container.querySelector('[role="menuitem"]')!);
    expect(onExport).toHaveBeenCalledWith("pdf");
    m.render(<FileActions canSave={false} onSave={vi.fn()} onSaveAs={vi.fn()} canExport={false} />);
    expect([byLabel("Save")!.disabled, byLabel("Save As")!.disabled, byLabel("Export")!.disabled]).toEqual([true, true, true]);
  });

  it.each([
    [true, true, true],
    [false, false, false],
  ])("shows Beautify %s and Compact %s as asked", (canBeautify, compact) => {
    m.render(<LanguageToolbar value="JSON" onChange={vi.fn()} wrap onToggleWrap={vi.fn()} canBeautify={canBeautify} onBeautify={vi.fn()} onCompact={compact ? vi.fn() : undefined} />);
    expect(!!byLabel("Beautify")).toBe(canBeautify);
    expect(!!byLabel("Compact")).toBe(compact);
  });

  it("marks the ribbon's update dot and tooltips", () => {
    const noop = vi.fn();
    m.render(
      <Ribbon
        onToggleKb={noop}
        kbActive={false}
        onOpen={noop}
        onToggleSidebar={noop}
        onOpenRecents={noop}
        onOpenSettings={noop}
        onOpenTips={noop}
        onAbout={noop}
        updateAvailable
        onToggleFocus={noop}
        onToggleFullscreen={noop}
        onToggleTabLayout={noop}
        focusActive={false}
        fullscreenActive={false}
        tabLayout="multi"
        sidebarOpen
      />,
    );
    expect(byLabel("About Velmor, update available")!.title).toBe("About Velmor (update available)");
    expect(m.container.querySelector(".ribbon-dot")).not.toBeNull();
    expect(byLabel("Toggle sidebar")!.title).toMatch(/^Toggle sidebar \((Ctrl\+Shift\+E|⌘⇧E)\)$/);
    expect(byLabel("Toggle tab layout")!.getAttribute("aria-pressed")).toBe("true");
    expect(byLabel("Open folder from Files")).toBeNull();
  });

  it("shows the strength of the chosen options and refuses a password of no set", () => {
    const onGenerate = vi.fn();
    m.render(<TokenGenerator onGenerate={onGenerate} />);
    click(byLabel("Generator options")!);
    expect(m.container.querySelector(".token-strength")!.textContent).toBe("≈ 206 bits · excellent");
    for (const label of ["a-z", "A-Z", "0-9", "!@#"]) {
      const box = [...m.container.querySelectorAll("label")].find((l) => l.textContent?.trim() === label)!.querySelector("input")!;
      click(box);
    }
    expect(m.container.querySelector('[data-testid="token-sample"]')!.textContent).toBe("Select at least one set");
    expect(m.container.querySelector(".token-strength")!.textContent).toBe("Choose at least one set");
    click(byLabel("Generate password or token")!);
    expect(onGenerate).not.toHaveBeenCalled();
    expect(JSON.parse(localStorage.getItem("velmor.tokenGen")!).lower).toBe(false);
  });
});
