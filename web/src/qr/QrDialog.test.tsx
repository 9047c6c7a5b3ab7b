import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { click, mount, typeInto, until, type Mounted } from "../ui/testing/render";
import { dialogContent, measureLine, NOT_A_PROMPTPAY_NUMBER, QrDialog } from "./QrDialog";
import { loadQrPrefs, saveQrPrefs, DEFAULT_QR_PREFS } from "./qrPrefs";

// The drawing needs a canvas jsdom does not have; the dialog's behaviour does not.
vi.mock("./qrRender", async (original) => ({
  ...(await original<typeof import("./qrRender")>()),
  renderQrDataUrl: async (text: string) => `data:image/png;base64,${btoa(text)}`,
}));

describe("measure line", () => {
  it.each([
    [240, 240, "240px, about 6.3 cm when printed"],
    [174, 240, "174px, about 4.6 cm when printed"],
    [378, 360, "378px, about 10 cm when printed (made bigger automatically to fit this much data, so it still scans)"],
    [600, 160, "600px, about 16 cm when printed (made bigger automatically to fit this much data, so it still scans)"],
  ])("%s px at a preset of %s reads %j", (width, preset, line) => expect(measureLine(width, preset)).toBe(line));
});

describe("dialog content", () => {
  it.each([
    ["text", "  ", "", "", null, null],
    ["text", "Hi", "", "", { kind: "text", text: "Hi" }, null],
    ["promptpay", "", "", "100", null, null],
    ["promptpay", "", "1234567890", "", null, NOT_A_PROMPTPAY_NUMBER],
    ["promptpay", "", "089-999-9999", "", { kind: "promptpay", target: "089-999-9999" }, null],
    ["promptpay", "", "089-999-9999", "1,250", { kind: "promptpay", target: "089-999-9999", amount: 1250 }, null],
    ["promptpay", "", "089-999-9999", "-5", { kind: "promptpay", target: "089-999-9999" }, null],
  ] as const)("%s tab, text %j, id %j, amount %j", (tab, text, target, amount, content, error) => {
    expect(dialogContent(tab, text, target, amount)).toEqual({ content, error });
  });
});

describe("QrDialog", () => {
  let m: Mounted;
  beforeEach(() => {
    localStorage.clear();
    m = mount();
  });
  afterEach(() => m.unmount());

  const field = (label: string) => Array.from(document.querySelectorAll("label")).find((l) => l.textContent!.startsWith(label))!.querySelector("input")!;

  it("enables its buttons only with content, and previews it", async () => {
    const onInsert = vi.fn();
    const onCopy = vi.fn();
    m.render(<QrDialog onInsert={onInsert} onCopy={onCopy} onCancel={() => undefined} />);
    expect(m.button("Copy image").disabled).toBe(true);
    expect(m.button("Insert into note").disabled).toBe(true);
    expect(m.text()).toContain("Fill in the details to see a preview");
    expect(document.activeElement).toBe(field("Text or URL"));

    act(() => typeInto(field("Text or URL"), "Hello, World!"));
    const img = await until(() => m.query<HTMLImageElement>("[data-testid=qr-preview]"));
    expect(img.alt).toBe("QR: Hello, World!");
    expect(m.text()).toContain("240px, about 6.3 cm when printed");
    click(m.button("Insert into note"));
    expect(onInsert).toHaveBeenCalledWith({ kind: "text", text: "Hello, World!" });
    click(m.button("Copy image"));
    expect(onCopy).toHaveBeenCalledWith({ kind: "text", text: "Hello, World!" });
  });

  it("disables both buttons when a PromptPay number stops parsing, and says why", async () => {
    saveQrPrefs({ ...DEFAULT_QR_PREFS, tab: "promptpay", promptPayTarget: "0899999999" });
    m.render(<QrDialog onInsert={() => undefined} onCopy={() => undefined} onCancel={() => undefined} />);
    expect(m.text()).toContain("PromptPay number (mobile number)");
    expect(m.button("Copy image").disabled).toBe(false);
    act(() => typeInto(field("PromptPay number"), "089999999912"));
    expect(m.button("Copy image").disabled).toBe(true);
    expect(m.button("Insert into note").disabled).toBe(true);
    expect(m.query("[role=alert]")?.textContent).toBe(NOT_A_PROMPTPAY_NUMBER);
  });

  it("remembers choices at once, and the number only when submitted", async () => {
    m.render(<QrDialog onCopy={() => undefined} onCancel={() => undefined} />);
    expect(m.query("button[type=submit]")).toBeNull(); // no Insert without onInsert
    click(Array.from(document.querySelectorAll("[role=tab]")).find((t) => t.textContent === "PromptPay")!);
    click(Array.from(document.querySelectorAll("button")).find((b) => b.textContent!.startsWith("Large"))!);
    expect(loadQrPrefs()).toEqual({ ...DEFAULT_QR_PREFS, tab: "promptpay", size: "large" });
    expect(document.activeElement).toBe(field("PromptPay number"));

    act(() => typeInto(field("PromptPay number"), "+66 89 999 9999"));
    click(m.button("Copy image"));
    expect(loadQrPrefs().promptPayTarget).toBe("");
    // Enter submits: with no Insert, it copies, and stores the number.
    act(() => void document.querySelector("form")!.requestSubmit());
    expect(loadQrPrefs().promptPayTarget).toBe("+66 89 999 9999");
  });

  it("cancels on a press on the backdrop, not inside", () => {
    const onCancel = vi.fn();
    m.render(<QrDialog onCopy={() => undefined} onCancel={onCancel} />);
    act(() => void document.querySelector("form")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(onCancel).not.toHaveBeenCalled();
    act(() => void document.querySelector(".prompt-backdrop")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it("shows the level H hint", () => {
    m.render(<QrDialog onCopy={() => undefined} onCancel={() => undefined} />);
    const select = document.querySelector("select")!;
    act(() => {
      select.value = "H";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(m.text()).toContain("Level H packs the dots closer together, so a small print can be hard to scan.");
  });
});
