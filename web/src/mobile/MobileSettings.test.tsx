import { afterEach, describe, expect, it, vi } from "vitest";
import type { TrashItem } from "../platform/commands";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { PromptHost } from "../prompts/PromptHost";
import { click, mount, until, type Mounted } from "../ui/testing/render";
import { setEditorFontSize } from "../editor/addons/editorZoom";
import { MobileSettings, MobileTextSize, MobileTrashPage } from "./MobileSettings";

let m: Mounted | undefined;
let ipc: FakeIpc | undefined;
afterEach(() => {
  m?.unmount();
  m = undefined;
  ipc?.remove();
  localStorage.clear();
});

const item = (trashedName: string): TrashItem => ({ trashedName, originalPath: `/notes/${trashedName}`, name: trashedName, deletedMs: 1 });
const buttonNamed = (text: string) => Array.from(document.querySelectorAll("button")).find((b) => b.textContent?.trim() === text)!;

describe("the trash page", () => {
  it.each([
    ["Restore", "mobile_restore_trash", "Could not restore: Not a directory (os error 20)"],
    ["Delete", "mobile_delete_trash", "Could not delete: Permission denied (os error 13)"],
    ["Empty", "mobile_empty_trash", "Could not empty Trash: Permission denied (os error 13)"],
  ])("%s that fails is said, and the list is read again", async (label, cmd, message) => {
    const reason = message.slice(message.indexOf(": ") + 2);
    ipc = installFakeIpc({
      mobile_list_trash: () => [item("1-a.md")],
      [cmd]: () => {
        throw reason;
      },
    });
    const onStatus = vi.fn();
    const onChanged = vi.fn();
    m = mount(
      <>
        <MobileTrashPage root="/notes" onBack={vi.fn()} onChanged={onChanged} onStatus={onStatus} />
        <PromptHost />
      </>,
    );
    await until(() => m!.text().includes("1-a.md"), "the trash list");
    click(buttonNamed(label));
    if (label !== "Restore") {
      const confirm = label === "Empty" ? "Empty Trash" : "Delete";
      const answer = await until(
        () => Array.from(document.querySelectorAll("[role=dialog] button")).find((b) => b.textContent?.trim() === confirm),
        "the question",
      );
      click(answer);
    }
    await until(() => onStatus.mock.calls.length > 0 && ipc!.callsTo("mobile_list_trash").length >= 2, "the failure said and the list read again");
    expect(onStatus).toHaveBeenCalledWith(message);
    expect(onChanged).not.toHaveBeenCalled();
    expect(ipc.callsTo("mobile_list_trash").length).toBe(2);
    expect(m.text()).toContain("1-a.md");
  });
});

describe("text size", () => {
  it.each([
    [28, "Larger text", 28, "187%", false],
    [15, "Smaller text", 14, "93%", false],
    [16, "Reset text size", 15, "100%", true],
  ])("at %i px, %s gives %i px (%s)", (start, button, size, shown, resetDisabled) => {
    setEditorFontSize(start);
    m = mount(<MobileTextSize />);
    click(m.get(`[aria-label="${button}"]`));
    expect(localStorage.getItem("velmor.editorFontSize")).toBe(String(size));
    expect(m.text()).toContain(shown);
    expect(m.get<HTMLButtonElement>("[aria-label='Reset text size']").disabled).toBe(resetDisabled);
  });
});

describe("the sub-pages of Settings", () => {
  it.each([
    ["the notices file", () => Promise.resolve(new Response("react\nMIT License\n")), "MIT License"],
    ["a build without it", () => Promise.resolve(new Response("", { status: 404 })), "The notices could not be read from this build."],
  ])("Open-source notices shows %s, and Back returns to Settings", async (_, answer, shown) => {
    ipc = installFakeIpc({ mobile_list_trash: () => [], google_status: () => false });
    const fetch = vi.fn(answer);
    vi.stubGlobal("fetch", fetch);
    try {
      m = mount(<MobileSettings notesRoot="/notes" kbRoot="/kb" onChanged={vi.fn()} onStatus={vi.fn()} />);
      expect(m.text()).toContain("including the draw.io viewer for diagrams (Apache License 2.0).");
      click(buttonNamed("Open-source notices ›"));
      await until(() => m!.text().includes(shown), "the notices page");
      expect(fetch).toHaveBeenCalledWith("/third-party-notices.txt");
      expect(m.get(".mobile-title").textContent).toBe("Open-source notices");
      click(buttonNamed("Back"));
      expect(m.get("h1").textContent).toBe("Settings");
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("Word and PDF fonts opens the fonts page and comes back", async () => {
    ipc = installFakeIpc({ mobile_list_trash: () => [], google_status: () => false, list_system_fonts: () => [] });
    m = mount(<MobileSettings notesRoot="/notes" kbRoot="/kb" onChanged={vi.fn()} onStatus={vi.fn()} />);
    click(buttonNamed("Word and PDF fonts ›"));
    expect(m.get(".mobile-title").textContent).toBe("Word and PDF fonts");
    click(buttonNamed("‹ Settings"));
    expect(m.get("h1").textContent).toBe("Settings");
  });
});
