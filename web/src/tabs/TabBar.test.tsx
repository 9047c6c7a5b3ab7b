import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { click, mount, press, type Mounted } from "../ui/testing/render";
import { makeTab, makeVault, stripTab, type Tab } from "./tab";
import { TabBar, type TabBarProps } from "./TabBar";
import { UnsavedChangesDialog } from "./UnsavedChangesDialog";

let m: Mounted | undefined;
afterEach(() => {
  m?.unmount();
  m = undefined;
});

function tabs(): Tab[] {
  return [
    { ...makeTab("a", "a.md", "/v/a.md"), id: "A" },
    { ...makeTab("b", "b.md", "/v/b.md"), id: "B", content: "b changed" },
    { ...makeTab("", "new-1.md"), id: "C" },
    { ...makeTab("d", "d.md", "/v/d.md"), id: "D", pinned: true },
  ];
}

function showBar(extra: Partial<TabBarProps> = {}) {
  const handlers = {
    onActivate: vi.fn(),
    onClose: vi.fn(),
    onNewType: vi.fn(),
    onNewPlan: vi.fn(),
    onNewKb: vi.fn(),
    onOpen: vi.fn(),
    onReorder: vi.fn(),
    onTogglePin: vi.fn(),
    onCloseOthers: vi.fn(),
    onCloseToRight: vi.fn(),
    onReload: vi.fn(),
    onRename: vi.fn(),
    onCopyPath: vi.fn(),
    onReveal: vi.fn(),
    onCreateKb: vi.fn(),
  };
  const vaults = [makeVault("/v")];
  const list = tabs().map((t) => (t.path ? { ...t, vaultId: "/v" } : t));
  m = mount(<TabBar tabs={list.map(stripTab)} vaults={vaults} activeTabId="A" {...handlers} {...extra} />);
  return handlers;
}

const tabEl = (id: string) => m!.get(`[data-tab-id="${id}"]`);
const drawn = () => Array.from(document.querySelectorAll("[role=tab]")).map((el) => el.getAttribute("data-tab-id")).join("");

function pointer(target: EventTarget, type: string, x: number, y = 0, button = 0) {
  act(() => {
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button }));
  });
}

describe("TabBar", () => {
  it("draws pinned tabs first, marks the active and the dirty one, and names the vault path", () => {
    showBar();
    expect(drawn()).toBe("DABC");
    expect(tabEl("A").classList.contains("active")).toBe(true);
    expect(tabEl("A").getAttribute("aria-selected")).toBe("true");
    expect(tabEl("D").classList.contains("pinned")).toBe(true);
    expect(tabEl("B").querySelector("[aria-label='Unsaved changes']")).not.toBeNull();
    expect(tabEl("A").querySelector("[aria-label='Unsaved changes']")).toBeNull();
    expect(tabEl("A").title).toBe("v/a.md");
    expect(tabEl("C").title).toBe("new-1.md");
    expect(tabEl("A").querySelector(".tab-vault")).not.toBeNull();
  });

  it.each([
    ["4 px activates", 3, 2.6, "activate"],
    ["5 px starts a drag", 3, 4, "drag"],
  ])("a press moved %s", (_, dx, dy, outcome) => {
    const h = showBar();
    pointer(tabEl("A"), "pointerdown", 100, 10);
    pointer(tabEl("C"), "pointermove", 100 + dx, 10 + dy);
    pointer(window, "pointerup", 100 + dx, 10 + dy);
    if (outcome === "activate") {
      expect(h.onActivate).toHaveBeenCalledWith("A");
      expect(h.onReorder).not.toHaveBeenCalled();
    } else {
      expect(h.onActivate).not.toHaveBeenCalled();
      expect(h.onReorder).toHaveBeenCalledWith("A", "C");
    }
  });

  it("a drag shows its target, drops nothing without one, and a cancelled pointer ends it", () => {
    const h = showBar();
    pointer(tabEl("A"), "pointerdown", 0);
    pointer(tabEl("A"), "pointermove", 20);
    pointer(tabEl("B"), "pointermove", 40);
    expect(tabEl("A").classList.contains("dragging")).toBe(true);
    expect(tabEl("B").classList.contains("drop-target")).toBe(true);
    pointer(window, "pointercancel", 40);
    expect(tabEl("B").classList.contains("drop-target")).toBe(false);
    pointer(window, "pointerup", 40);
    expect(h.onReorder).not.toHaveBeenCalled();

    pointer(tabEl("A"), "pointerdown", 0);
    pointer(tabEl("A"), "pointermove", 20);
    pointer(window, "pointerup", 20);
    expect(h.onReorder).not.toHaveBeenCalled();
    expect(h.onActivate).not.toHaveBeenCalled();
  });

  it("closes by its close control and by a middle click, without activating", () => {
    const h = showBar();
    const close = m!.get<HTMLButtonElement>('[aria-label="Close b.md"]');
    pointer(close, "pointerdown", 0);
    click(close);
    pointer(window, "pointerup", 0);
    act(() => {
      tabEl("C").dispatchEvent(new MouseEvent("auxclick", { bubbles: true, button: 1 }));
    });
    expect(h.onClose.mock.calls).toEqual([["B"], ["C"]]);
    expect(h.onActivate).not.toHaveBeenCalled();
  });

  it("the tab menu counts what it would close and disables what a buffer cannot do", () => {
    const h = showBar();
    act(() => {
      tabEl("C").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 50, clientY: 20 }));
    });
    expect(m!.button("Close Others (3)").disabled).toBe(false);
    expect(m!.button("Close All to the Right (1)").disabled).toBe(false);
    for (const item of ["Rename…", "Reload from disk", "Copy Path", "Reveal in Explorer"]) expect(m!.button(item).disabled).toBe(true);
    click(m!.button("Close All to the Right (1)"));
    expect(h.onCloseToRight).toHaveBeenCalledWith("C");
    expect(m!.query(".tab-menu")).toBeNull();

    act(() => {
      tabEl("D").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    });
    expect(m!.button("Unpin tab")).toBeTruthy();
    expect(m!.button("Close All to the Right (0)").disabled).toBe(true);
    press(window, "Escape");
    expect(m!.query(".tab-menu")).toBeNull();
  });

  it("the New menu offers the kinds in order and Open file…", () => {
    const h = showBar({ onNewDiagram: vi.fn() });
    click(m!.get('[aria-label="New file"]'));
    const items = Array.from(document.querySelectorAll(".tab-menu .tab-menu-item")).map((b) => b.textContent);
    expect(items).toEqual([
      "Markdown (.md)",
      "Text (.txt)",
      "Project Plan",
      "KB entry",
      "Diagram (.drawio.svg)",
      "JSON (.json)",
      "JavaScript (.js)",
      "TypeScript (.ts)",
      "Python (.py)",
      "HTML (.html)",
      "CSS (.css)",
      "YAML (.yml)",
      "Shell (.sh)",
      "Open file…",
    ]);
    click(m!.button("Python (.py)"));
    expect(h.onNewType).toHaveBeenCalledWith("py");
    click(m!.get('[aria-label="New file"]'));
    click(m!.button("Open file…"));
    expect(h.onOpen).toHaveBeenCalled();
  });

  it("the list of all open tabs groups the pinned ones and activates a row", () => {
    const h = showBar();
    click(m!.get('[aria-label="All open tabs"]'));
    expect(m!.get(".tab-menu-all").textContent).toContain("Pinned");
    expect(m!.get(".tab-menu-all").textContent).toContain("Open (3)");
    click(Array.from(document.querySelectorAll<HTMLButtonElement>(".tab-menu-all .tab-menu-item")).find((b) => b.textContent?.includes("new-1.md"))!);
    expect(h.onActivate).toHaveBeenCalledWith("C");
  });
});

describe("UnsavedChangesDialog", () => {
  const dirty = (name: string) => ({ ...makeTab("x", name, `/v/${name}`), content: "y" });

  it("names one dirty tab, with Save focused", () => {
    m = mount(<UnsavedChangesDialog tabs={[dirty("a.md"), makeTab("clean")]} onSave={vi.fn()} onDiscard={vi.fn()} onCancel={vi.fn()} />);
    expect(m.text()).toContain("a.md has unsaved changes. Do you want to save before closing?");
    expect(document.activeElement).toBe(m.button("Save"));
  });

  it("lists several, and Escape cancels", () => {
    const onCancel = vi.fn();
    m = mount(<UnsavedChangesDialog tabs={[dirty("a.md"), dirty("b.md")]} onSave={vi.fn()} onDiscard={vi.fn()} onCancel={onCancel} />);
    expect(m.text()).toContain("The following 2 files have unsaved changes:");
    expect(Array.from(document.querySelectorAll(".unsaved-dialog li")).map((li) => li.textContent)).toEqual(["a.md", "b.md"]);
    press(document.body, "Escape");
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});
