import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { mount, type Mounted } from "../ui/testing/render";
import type { TrashItem } from "../platform/commands";
import { MobileTrashList } from "./MobileTrashList";

const item = (trashedName: string, name: string): TrashItem => ({ trashedName, originalPath: `/ws/${name}`, name, deletedMs: 1 });

let m: Mounted | undefined;
afterEach(() => {
  m?.unmount();
  m = undefined;
});

function show(trash: TrashItem[]) {
  const props = { trash, onBack: vi.fn(), onRestore: vi.fn(), onDelete: vi.fn(), onEmpty: vi.fn() };
  m = mount(<MobileTrashList {...props} />);
  return props;
}

const buttons = (text: string) => Array.from(document.querySelectorAll("button")).filter((b) => b.textContent?.trim() === text);

describe("MobileTrashList", () => {
  it("shows the hint and no Empty button for an empty trash", () => {
    const p = show([]);
    expect(m!.get(".mobile-hint").textContent).toBe("Trash is empty. Deleted files land here (kept on this device, not synced).");
    expect(buttons("Empty")).toHaveLength(0);
    act(() => m!.get<HTMLButtonElement>("[aria-label=Back]").click());
    expect(p.onBack).toHaveBeenCalledTimes(1);
  });

  it("lists the items in the order given and hands each button its own item", () => {
    const items = [item("2-b.md", "b.md"), item("1-a.md", "a.md"), item("1-1-a.md", "a.md")];
    const p = show(items);
    expect(Array.from(document.querySelectorAll(".mobile-trash-row .mobile-list-name")).map((e) => e.textContent)).toEqual(["b.md", "a.md", "a.md"]);
    expect(m!.query(".mobile-hint")).toBeNull();
    act(() => buttons("Restore")[2].click());
    act(() => buttons("Delete")[1].click());
    act(() => buttons("Empty")[0].click());
    expect(p.onRestore).toHaveBeenCalledWith(items[2]);
    expect(p.onDelete).toHaveBeenCalledWith(items[1]);
    expect(p.onEmpty).toHaveBeenCalledWith();
    expect(buttons("Delete")[0].className).toBe("mobile-danger");
  });
});
