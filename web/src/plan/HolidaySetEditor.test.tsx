import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HolidaySetEditor, holidayStatus, type ConfirmQuestion } from "./HolidaySetEditor";
import { click, mount, typeInto, type Mounted } from "../ui/testing/render";
import { defaultHolidaySetId, loadUserHolidaySets, saveHolidaySet, setDefaultHolidaySetId } from "./holidaySets";

let m: Mounted;
let container: HTMLElement;
beforeEach(() => {
  m = mount();
  container = m.container;
});
afterEach(() => {
  m.unmount();
  localStorage.clear();
  vi.restoreAllMocks();
});

function render(confirmAsk: (q: ConfirmQuestion) => Promise<boolean> = async () => true, now = () => 1_767_600_000_000) {
  m.render(<HolidaySetEditor confirmAsk={confirmAsk} now={now} />);
}

function row(id: string): HTMLElement {
  const found = container.querySelector<HTMLElement>(`[data-set-id="${id}"]`);
  if (!found) throw new Error(`no row ${id}`);
  return found;
}

function button(label: string, within: ParentNode = container): HTMLButtonElement {
  const found = [...within.querySelectorAll("button")].find((b) => b.textContent === label);
  if (!found) throw new Error(`no button ${label}`);
  return found;
}

const hasButton = (label: string, within: ParentNode = container) => [...within.querySelectorAll("button")].some((b) => b.textContent === label);

const nameInput = () => container.querySelector<HTMLInputElement>('input[placeholder="e.g. Bangkok office 2026"]')!;
const textArea = () => container.querySelector("textarea")!;
const ticked = () => [...container.querySelectorAll<HTMLInputElement>("fieldset input")].filter((b) => b.checked).map((b) => b.parentElement!.textContent);
const formTitle = () => container.querySelectorAll("h3")[1].textContent;

describe("HolidaySetEditor", () => {
  it("lists the sets with their counts, and an empty form for a new set", () => {
    render();
    expect(container.querySelector("h2")?.textContent).toBe("Project Plan");
    expect(row("th-bot-2569").textContent).toContain("19 days, comes with Velmor");
    expect(row("weekends-only").textContent).toContain("0 days, comes with Velmor");
    expect(hasButton("Copy and edit", row("none-7day"))).toBe(true);
    expect(hasButton("Delete", row("none-7day"))).toBe(false);
    expect(container.textContent).toContain("New plans start with no holidays.");
    expect(hasButton("Clear default")).toBe(false);
    expect(formTitle()).toBe("Make a new set");
    expect(ticked()).toEqual(["Mon", "Tue", "Wed", "Thu", "Fri"]);
    expect(textArea().placeholder).toBe("One per line, a single date or a range:\n2026-01-01, New Year's Day\n2026-04-13..2026-04-15, Songkran");
    expect(button("Save set").disabled).toBe(true);
    expect(hasButton("Cancel")).toBe(false);
  });

  it("shows the way back only inside the settings dialog", () => {
    render();
    expect(hasButton("‹ Plugins")).toBe(false);
    const onBack = vi.fn();
    m.render(<HolidaySetEditor confirmAsk={async () => true} onBack={onBack} />);
    click(button("‹ Plugins"));
    expect(onBack).toHaveBeenCalledTimes(1);
  });

  it("marks the default with a badge and lets it be changed or cleared", () => {
    render();
    click(button("Set as default", row("weekends-only")));
    expect(defaultHolidaySetId()).toBe("weekends-only");
    expect(row("weekends-only").querySelector(".holiday-sets-badge")?.textContent).toBe("Default");
    expect(hasButton("Set as default", row("weekends-only"))).toBe(false);
    expect(container.querySelectorAll(".holiday-sets-badge")).toHaveLength(1);
    expect(container.textContent).toContain("New plans start with the set marked Default.");

    click(button("Set as default", row("th-bot-2569")));
    expect(row("th-bot-2569").querySelector(".holiday-sets-badge")).not.toBeNull();
    expect(row("weekends-only").querySelector(".holiday-sets-badge")).toBeNull();

    click(button("Clear default"));
    expect(defaultHolidaySetId()).toBeNull();
    expect(container.querySelectorAll(".holiday-sets-badge")).toHaveLength(0);
    expect(container.textContent).toContain("New plans start with no holidays.");
  });

  it("copies a built-in set into a new user set", () => {
    render();
    click(button("Copy and edit", row("none-7day")));
    expect(nameInput().value).toBe("No holidays (7-day week) (copy)");
    expect(ticked()).toEqual(["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]);
    expect(formTitle()).toBe("Make a new set");

    click(container.querySelectorAll<HTMLInputElement>("fieldset input")[6]);
    typeInto(textArea(), "2026-01-01, New Year\n2026-04-13..2026-04-15 Songkran");
    click(button("Save set"));
    expect(loadUserHolidaySets()).toEqual([
      {
        id: "custom-1767600000000",
        name: "No holidays (7-day week) (copy)",
        builtin: false,
        workdays: [1, 2, 3, 4, 5, 6],
        holidays: [
          { date: "2026-01-01", name: "New Year" },
          { date: "2026-04-13", name: "Songkran" },
          { date: "2026-04-14", name: "Songkran" },
          { date: "2026-04-15", name: "Songkran" },
        ],
      },
    ]);
    expect(row("custom-1767600000000").textContent).toContain("4 days");
    expect(row("custom-1767600000000").textContent).not.toContain("comes with Velmor");
    expect(nameInput().value).toBe("");
    expect(hasButton("Cancel")).toBe(false);
  });

  it("edits a user set, which moves it to the end with its id", () => {
    saveHolidaySet({ id: "custom-1", name: "Office", builtin: false, workdays: [1, 2, 3], holidays: [{ date: "2026-05-01", name: "Labour" }] });
    saveHolidaySet({ id: "custom-2", name: "Site", builtin: false, workdays: [1, 2, 3, 4, 5], holidays: [] });
    render();
    click(button("Edit", row("custom-1")));
    expect(formTitle()).toBe("Edit set");
    expect(nameInput().value).toBe("Office");
    expect(textArea().value).toBe("2026-05-01, Labour");
    expect(ticked()).toEqual(["Mon", "Tue", "Wed"]);

    typeInto(nameInput(), "  Office 2026  ");
    typeInto(textArea(), "2026-05-01, Labour\nbad line\n2026-01-01..2027-06-01");
    expect(container.querySelector(".holiday-sets-status")?.textContent).toBe("1 day. Could not read line 2. A range is longer than a year on line 3.");
    expect(container.querySelector(".holiday-sets-status")?.className).toContain("warning");
    click(button("Save changes"));

    expect(loadUserHolidaySets().map((s) => [s.id, s.name, s.holidays.length])).toEqual([
      ["custom-2", "Site", 0],
      ["custom-1", "Office 2026", 1],
    ]);
    const ids = [...container.querySelectorAll("[data-set-id]")].map((r) => r.getAttribute("data-set-id"));
    expect(ids.slice(-2)).toEqual(["custom-2", "custom-1"]);
    expect(formTitle()).toBe("Make a new set");
  });

  it("Cancel empties the form; Save stays off while the name is blank", () => {
    render();
    typeInto(textArea(), "2026-01-01");
    expect(hasButton("Cancel")).toBe(true);
    typeInto(nameInput(), "   ");
    expect(button("Save set").disabled).toBe(true);
    click(container.querySelectorAll<HTMLInputElement>("fieldset input")[0]);
    click(button("Cancel"));
    expect(textArea().value).toBe("");
    expect(nameInput().value).toBe("");
    expect(ticked()).toEqual(["Mon", "Tue", "Wed", "Thu", "Fri"]);
    expect(hasButton("Cancel")).toBe(false);
  });

  it("deletes a user set only after the prompt confirms, clearing its default and the form", async () => {
    saveHolidaySet({ id: "custom-1", name: "Office", builtin: false, workdays: [1], holidays: [] });
    setDefaultHolidaySetId("custom-1");
    const answers = [false, true];
    const confirmAsk = vi.fn(async () => answers.shift()!);
    render(confirmAsk);
    click(button("Edit", row("custom-1")));

    await act(async () => button("Delete", row("custom-1")).click());
    expect(confirmAsk).toHaveBeenCalledWith({
      title: "Delete the holiday set “Office”?",
      detail: "Plans that already use it keep their dates. Only the saved set is deleted.",
      confirmLabel: "Delete",
      danger: true,
    });
    expect(loadUserHolidaySets()).toHaveLength(1);
    expect(formTitle()).toBe("Edit set");

    await act(async () => button("Delete", row("custom-1")).click());
    expect(loadUserHolidaySets()).toEqual([]);
    expect(container.querySelector('[data-set-id="custom-1"]')).toBeNull();
    expect(defaultHolidaySetId()).toBeNull();
    expect(formTitle()).toBe("Make a new set");
    expect(nameInput().value).toBe("");
  });

  it("a broken stored set is listed and can be edited or deleted", async () => {
    localStorage.setItem("velmor.plan.holidayProfiles", JSON.stringify([{ id: "custom-9", name: "Restored" }]));
    render();
    expect(row("custom-9").textContent).toContain("Restored0 days");
    click(button("Edit", row("custom-9")));
    expect(ticked()).toEqual(["Mon", "Tue", "Wed", "Thu", "Fri"]);
    await act(async () => button("Delete", row("custom-9")).click());
    expect(container.querySelector('[data-set-id="custom-9"]')).toBeNull();
  });

  it.each([
    ["", "0 days.", false],
    ["2026-01-01", "1 day.", false],
    ["x\ny\n2026-01-01..2026-01-02", "2 days. Could not read lines 1, 2.", true],
    ["2026-01-01..2028-01-01\n2020-01-01..2021-06-01", "0 days. A range is longer than a year on lines 1, 2.", true],
  ])("status of %j", (text, message, warning) => {
    expect(holidayStatus(text)).toEqual({ message, warning });
  });
});
