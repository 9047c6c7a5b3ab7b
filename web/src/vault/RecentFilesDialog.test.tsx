import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { mount, press, type Mounted } from "../ui/testing/render";
import { RecentFilesDialog } from "./RecentFilesDialog";

let m: Mounted | undefined;
afterEach(() => {
  m?.unmount();
  m = undefined;
});

describe("RecentFilesDialog", () => {
  it("says so when there is nothing yet", () => {
    m = mount(<RecentFilesDialog files={[]} onPick={vi.fn()} onClose={vi.fn()} />);
    expect(m.text()).toContain("No recent files yet.");
  });

  it("shows each file by name and path and picks one, closing first", () => {
    const order: string[] = [];
    const onPick = vi.fn((p: string) => order.push(`pick ${p}`));
    const onClose = vi.fn(() => order.push("close"));
    m = mount(<RecentFilesDialog files={["/v/a.md", "/w/sub/b.txt"]} onPick={onPick} onClose={onClose} />);
    const items = Array.from(document.querySelectorAll<HTMLButtonElement>(".recent-item"));
    expect(items.map((b) => [b.querySelector(".recent-name")!.textContent, b.title])).toEqual([
      ["a.md", "/v/a.md"],
      ["b.txt", "/w/sub/b.txt"],
    ]);
    act(() => items[1].click());
    expect(order).toEqual(["close", "pick /w/sub/b.txt"]);
  });

  it.each([
    { what: "Cancel", close: (m: Mounted) => act(() => m.button("Cancel").click()) },
    { what: "Escape", close: () => press(window, "Escape") },
    {
      what: "the backdrop",
      close: (m: Mounted) => act(() => m.get(".prompt-backdrop").dispatchEvent(new MouseEvent("mousedown", { bubbles: true }))),
    },
  ])("closes on $what without picking", ({ close }) => {
    const onPick = vi.fn();
    const onClose = vi.fn();
    m = mount(<RecentFilesDialog files={["/v/a.md"]} onPick={onPick} onClose={onClose} />);
    close(m);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onPick).not.toHaveBeenCalled();
  });
});
