import { afterEach, describe, expect, it, vi } from "vitest";
import { act, useState } from "react";
import { click, mount, press, typeInto, until, type Mounted } from "../ui/testing/render";
import { DEFAULT_CAPTURE_SETTINGS, type CaptureSettings } from "../prefs/captureSettings";
import { SettingsDialog, type SettingsDialogProps } from "./SettingsDialog";
import { defaultSettingsPages, withPage, type SettingsPageContext } from "./settingsPages";
import type { ShortcutFailure } from "./shortcutFailure";

let m: Mounted | null = null;
afterEach(() => {
  m?.unmount();
  m = null;
  localStorage.clear();
});

/** The dialog with a root that keeps the record, as the real root does. */
function open(over: Partial<SettingsDialogProps> & { initial?: Partial<CaptureSettings> } = {}) {
  const onChange = vi.fn<(s: CaptureSettings) => void>();
  const onClose = vi.fn();
  let storeFromOutside: (fields: Partial<CaptureSettings>) => void = () => undefined;
  function Root() {
    const [settings, setSettings] = useState<CaptureSettings>({ ...DEFAULT_CAPTURE_SETTINGS, ...over.initial });
    storeFromOutside = (fields) => setSettings((s) => ({ ...s, ...fields }));
    return (
      <SettingsDialog
        settings={settings}
        onChange={(s) => {
          onChange(s);
          setSettings(s);
        }}
        failed={[]}
        theme="clean"
        onThemeChange={() => undefined}
        fontStack="system"
        onFontStackChange={() => undefined}
        onClose={onClose}
        {...over}
      />
    );
  }
  m = mount(<Root />);
  const last = () => onChange.mock.lastCall?.[0];
  /** Stored values changed by someone else (a restore, another window's setting). */
  const storeElsewhere = (fields: Partial<CaptureSettings>) => act(() => storeFromOutside(fields));
  return { onChange, onClose, last, storeElsewhere };
}

const nav = (label: string) => Array.from(document.querySelectorAll<HTMLButtonElement>(".settings-nav button")).find((b) => b.textContent === label)!;
const field = (label: string) => document.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
const heading = () => document.querySelector(".settings-page h2")?.textContent;

// A stand-in for the Export page: one font field bound to the draft.
function standInExport(ctx: SettingsPageContext) {
  return (
    <>
      <h2>Export</h2>
      <input aria-label="PDF font" value={ctx.draft.pdfFontLatin} onChange={(e) => ctx.editDraft({ pdfFontLatin: e.target.value })} />
      <span data-testid="dirty">{String(ctx.draftDirty)}</span>
    </>
  );
}
const withStandIn = withPage(defaultSettingsPages(), { id: "export", category: "export", render: standInExport });

describe("the leave guard around the export draft", () => {
  it.each([
    ["Escape", () => press(window, "Escape")],
    ["the × button", () => click(document.querySelector('.settings-header [aria-label="Close"]')!)],
  ])("%s with a changed font asks; Keep editing stays, Discard closes with nothing stored", (_, leave) => {
    const { onChange, onClose } = open({ pages: withStandIn });
    click(nav("Export"));
    typeInto(field("PDF font"), "Sarabun");
    leave();
    expect(document.querySelector('[role=alertdialog][aria-label="Unsaved changes"]')?.textContent).toContain("You have unsaved export settings.");
    click(m!.button("Keep editing"));
    expect(document.querySelector("[role=alertdialog]")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    expect(field("PDF font").value).toBe("Sarabun");
    leave();
    click(m!.button("Discard"));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onChange).not.toHaveBeenCalled();
  });

  it("Save stores the draft merged into the record, then leaves", () => {
    const { onClose, last } = open({ pages: withStandIn, initial: { hotkeyNew: "Control+Alt+Q" } });
    click(nav("Export"));
    typeInto(field("PDF font"), "Sarabun");
    press(window, "Escape");
    click(m!.button("Save"));
    expect(last()).toEqual({ ...DEFAULT_CAPTURE_SETTINGS, hotkeyNew: "Control+Alt+Q", pdfFontLatin: "Sarabun" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("choosing a category goes through the guard; Discard then switches with the draft back to the stored values", () => {
    open({ pages: withStandIn });
    click(nav("Export"));
    typeInto(field("PDF font"), "Sarabun");
    click(nav("Paste"));
    expect(heading()).toBe("Export");
    click(m!.button("Discard"));
    expect(heading()).toBe("Paste");
    click(nav("Export"));
    expect(field("PDF font").value).toBe("");
  });

  it("never asks away from Export, nor for a draft typed back to its stored value", () => {
    const { onClose } = open({ pages: withStandIn });
    click(nav("Paste"));
    click(nav("Appearance"));
    expect(heading()).toBe("Appearance");
    click(nav("Export"));
    typeInto(field("PDF font"), "X");
    typeInto(field("PDF font"), "");
    press(window, "Escape");
    expect(document.querySelector("[role=alertdialog]")).toBeNull();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("the export draft against stored values changed elsewhere", () => {
  it.each([
    ["a clean draft takes the new value", "", "Tahoma", "false"],
    ["a typed draft keeps what was typed", "Sarabun", "Sarabun", "true"],
  ])("%s, and keeps it through changes to other settings", (_, typed, shown, dirty) => {
    const { storeElsewhere } = open({ pages: withStandIn });
    click(nav("Export"));
    if (typed) typeInto(field("PDF font"), typed);
    storeElsewhere({ pdfFontLatin: "Tahoma" });
    expect(field("PDF font").value).toBe(shown);
    storeElsewhere({ hotkeyNew: "Control+Alt+Q" });
    storeElsewhere({ pdfFontLatin: "Tahoma" });
    expect(field("PDF font").value).toBe(shown);
    expect(m!.get("[data-testid=dirty]").textContent).toBe(dirty);
  });
});

describe("number fields", () => {
  it("Up to keeps rows within 1 to 8, and ignores what is not a number", () => {
    const { last } = open({ initial: { tabLayout: "multi" } });
    click(nav("Appearance"));
    typeInto(field("Up to"), "9");
    expect(last()?.tabMaxRows).toBe(8);
    expect(field("Up to").value).toBe("8");
    typeInto(field("Up to"), "0");
    expect(last()?.tabMaxRows).toBe(1);
    typeInto(field("Up to"), "5");
    typeInto(field("Up to"), "");
    expect(last()?.tabMaxRows).toBe(1);
  });

  it("Up to is off while the tabs keep one row", () => {
    open();
    click(nav("Appearance"));
    expect(field("Up to").disabled).toBe(true);
  });

  it("Largest picture ignores 0 and negative numbers and keeps the previous value", () => {
    const { onChange, last } = open();
    click(nav("Paste"));
    typeInto(field("Largest picture"), "0");
    typeInto(field("Largest picture"), "-1");
    expect(onChange).not.toHaveBeenCalled();
    typeInto(field("Largest picture"), "0.5");
    expect(last()?.htmlImageMaxMB).toBe(0.5);
  });
});

describe("the shortcut recorder", () => {
  const recorder = () => document.querySelector<HTMLButtonElement>('[aria-label="Shortcut for a new note"]')!;

  it("takes Shift+A, ignores A alone, and shows the shortcut with Ctrl", () => {
    const { last, onClose } = open();
    expect(recorder().textContent).toBe("Ctrl + Alt + N");
    click(recorder());
    expect(recorder().textContent).toBe("Press keys…");
    const bare = press(window, "a");
    expect(bare.defaultPrevented).toBe(true);
    expect(recorder().textContent).toBe("Press keys…");
    press(window, "A", { shift: true });
    expect(last()?.hotkeyNew).toBe("Shift+A");
    expect(recorder().textContent).toBe("Shift + A");
    // Different from the default: Reset brings it back.
    click(document.querySelector('[title="Reset to default"]')!);
    expect(last()?.hotkeyNew).toBe("CommandOrControl+Alt+N");
    expect(onClose).not.toHaveBeenCalled();
  });

  it("a recorded Ctrl+S is only recorded: no listener on the window after the registry hears it", () => {
    const { last } = open();
    // Stands for the root's own key listener, which the window had before the recorder started.
    const heard = vi.fn();
    window.addEventListener("keydown", heard, true);
    try {
      click(recorder());
      press(window, "s", { ctrl: true });
      expect(last()?.hotkeyNew).toBe("Control+S");
      expect(heard).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener("keydown", heard, true);
    }
  });

  it("Escape stops recording and leaves the dialog open", () => {
    const { onChange, onClose } = open();
    click(recorder());
    press(window, "Escape");
    expect(recorder().textContent).toBe("Ctrl + Alt + N");
    expect(onClose).not.toHaveBeenCalled();
    expect(onChange).not.toHaveBeenCalled();
  });

  it("is off while Quick Capture is off", () => {
    open({ initial: { enabled: false } });
    expect(recorder().disabled).toBe(true);
  });
});

describe("refused capture shortcuts", () => {
  const failures = (message: string): ShortcutFailure[] => [{ which: "append", message }];
  it.each([
    ["The shortcut Control+Alt+L is already in use by another program.", "Another app already uses this shortcut. Choose a different one."],
    [
      "Global shortcuts are not available in this desktop session: they need an X11 session, and this one (Wayland or another) lets no program listen to keys outside its own windows.",
      "Global shortcuts are not available in this desktop session: they need an X11 session, and this one (Wayland or another) lets no program listen to keys outside its own windows.",
    ],
  ])("%j shows %j under its own card only", (message, shown) => {
    open({ failed: failures(message) });
    const alerts = Array.from(document.querySelectorAll(".settings-page [role=alert]"));
    expect(alerts.map((a) => a.textContent)).toEqual([shown]);
    expect(alerts[0].closest(".settings-card")?.querySelector("h3")?.textContent).toBe("Add to the note you were last in");
  });
});

describe("selects inside the dialog", () => {
  it("Escape in an open select closes only the select; a choice is stored", () => {
    const { onClose, last } = open();
    const trigger = document.querySelector<HTMLButtonElement>('button[aria-label="The new note is"]')!;
    click(trigger);
    expect(document.querySelector("[role=listbox]")).not.toBeNull();
    press(document.querySelector(".searchable-select-list")!, "Escape");
    expect(document.querySelector("[role=listbox]")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(trigger);
    press(trigger, "ArrowDown");
    const list = document.querySelector(".searchable-select-list")!;
    press(list, "ArrowDown");
    press(list, "Enter");
    expect(last()?.format).toBe("txt");
    expect(trigger.textContent).toBe("Plain text (.txt)");
  });
});

describe("connected apps", () => {
  function connect(name: string) {
    click(m!.button("Connect an app"));
    typeInto(field("App name"), name);
  }

  it("connecting Snap copies a new key; snap is then refused; Snap 2 gets a second key", async () => {
    const copied: string[] = [];
    const { ConnectedApps } = await import("./ConnectedApps");
    m = mount(<ConnectedApps copy={async (t) => void copied.push(t)} now={() => new Date(Date.UTC(2025, 0, 5, 12))} />);
    expect(m.text()).toContain("No apps connected yet.");
    connect("  Snap ");
    click(m.button("Connect"));
    await until(() => copied.length === 1, "the key on the clipboard");
    expect(copied[0]).toMatch(/^vm1-[a-km-np-z2-9]{26}$/);
    expect(document.querySelector(".connected-app-added-box code")?.textContent).toBe(copied[0]);
    expect(m.text()).toContain("Snap is connected. Paste this key into Snap's settings:");
    expect(m.text()).toContain("Connected 5 Jan 2025");
    expect(JSON.parse(localStorage.getItem("velmor.capture.apps")!)).toEqual([{ name: "Snap", key: copied[0], added: "2025-01-05" }]);

    connect("snap");
    expect(m.button("Connect").disabled).toBe(true);
    expect(document.querySelector(".connect-form [role=alert]")?.textContent).toBe("snap is already connected. Copy its key from the list instead.");
    press(field("App name"), "Enter");
    expect(JSON.parse(localStorage.getItem("velmor.capture.apps")!)).toHaveLength(1);

    typeInto(field("App name"), "Snap 2");
    press(field("App name"), "Enter");
    await until(() => copied.length === 2, "the second key");
    expect(copied[1]).not.toBe(copied[0]);
    expect(JSON.parse(localStorage.getItem("velmor.capture.apps")!).map((a: { name: string }) => a.name)).toEqual(["Snap", "Snap 2"]);
  });

  it("Escape in the form cancels it and leaves the dialog open", () => {
    const { onClose } = open();
    click(nav("Links from apps"));
    connect("Snap");
    press(field("App name"), "Escape");
    expect(field("App name")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
  });

  it("Remove asks first, then takes the app out of the stored list and hides its box", () => {
    localStorage.setItem("velmor.capture.apps", JSON.stringify([{ name: "Snap", key: "vm1-a", added: "2025-01-05" }]));
    open();
    click(nav("Links from apps"));
    const row = () => document.querySelector(".connected-app")!;
    click(Array.from(row().querySelectorAll("button")).find((b) => b.textContent === "Remove")!);
    expect(row().textContent).toContain("Remove Snap? It can no longer send pictures.");
    click(Array.from(row().querySelectorAll("button")).find((b) => b.textContent === "Remove")!);
    expect(JSON.parse(localStorage.getItem("velmor.capture.apps")!)).toEqual([]);
    expect(m!.text()).toContain("No apps connected yet.");
  });

  it("is off while links from other apps are off", () => {
    open({ initial: { urlSchemeEnabled: false } });
    click(nav("Links from apps"));
    expect(m!.text()).toContain("Nothing below works until this is on.");
    expect(m!.button("Connect an app").disabled).toBe(true);
  });
});

describe("the frame", () => {
  it("opens on Quick Capture; kb and plan highlight Plugins; links switch pages directly", () => {
    open();
    expect(heading()).toBe("Quick Capture");
    click(nav("Plugins"));
    click(Array.from(document.querySelectorAll<HTMLButtonElement>(".settings-plugin button"))[0]);
    expect(heading()).toBe("Knowledge Base");
    expect(document.querySelector(".settings-nav [aria-current=page]")?.textContent).toBe("Plugins");
    click(nav("Appearance"));
    click(m!.button("Export"));
    expect(heading()).toBe("Export");
  });

  it.each([
    ["Export", "Export"],
    ["Sync", "Sync"],
    ["Backup & Restore", "Backup & Restore"],
  ])("the %s page says this build lacks it", (category, title) => {
    open();
    click(nav(category));
    expect(heading()).toBe(title);
    expect(document.querySelector(".settings-page .settings-hint")?.textContent).toMatch(/^This build /);
  });

  it("a press on the backdrop closes; one inside does not", () => {
    const { onClose } = open();
    document.querySelector(".settings-dialog")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect(onClose).not.toHaveBeenCalled();
    document.querySelector(".settings-backdrop")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("a theme choice reaches the root", () => {
    const onThemeChange = vi.fn();
    open({ onThemeChange });
    click(nav("Appearance"));
    const nord = Array.from(document.querySelectorAll<HTMLButtonElement>(".settings-choice")).find((b) => b.textContent?.startsWith("Nord"))!;
    click(nord);
    expect(onThemeChange).toHaveBeenCalledWith("nord");
  });
});
