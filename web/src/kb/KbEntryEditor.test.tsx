import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { click, mount, press, typeInto, type Mounted } from "../ui/testing/render";
import { parseKbEntry } from "./kbEntries";
import { KbEntryEditor, cleanTag } from "./KbEntryEditor";
import { KbSettingsPage, oldEntriesSentence, type KbSettingsPageProps } from "./KbSettingsPage";
import { newKbEntryText } from "./kbStore";

let m: Mounted | undefined;
afterEach(() => {
  m?.unmount();
  m = undefined;
});

const TYPES = [
  { value: "personal", label: "Personal" },
  { value: "work", label: "Work" },
];

describe("KbEntryEditor", () => {
  it.each([
    [" a, b ", "a-b"],
    ["x  y,,z", "x-y-z"],
    [",,", ""],
    ["-keep-", "keep"],
  ])("cleanTag(%j) = %j", (typed, tag) => {
    expect(cleanTag(typed)).toBe(tag);
  });

  it("the first edit of a new entry writes Untitled, curated and a later updated time", async () => {
    vi.useFakeTimers({ now: new Date(2026, 0, 1, 10, 0, 0) });
    const text = newKbEntryText();
    vi.setSystemTime(new Date(2026, 0, 1, 10, 5, 0));
    const onChange = vi.fn();
    m = mount(<KbEntryEditor content={text} documentPath={null} allTags={[]} types={TYPES} onChange={onChange} />);
    const title = m.get<HTMLInputElement>('[aria-label="Title"]');
    expect([title.value, title.placeholder]).toEqual(["", "Untitled"]);
    const tagField = m.get<HTMLInputElement>('[aria-label="Add tag"]');
    typeInto(tagField, " a, b ");
    press(tagField, "Enter");
    const written = parseKbEntry(onChange.mock.calls.at(-1)![0], "", new Date());
    expect(written.meta).toMatchObject({ title: "Untitled", status: "curated", tags: ["a-b"] });
    expect(written.meta.updated > written.meta.created).toBe(true);
    typeInto(tagField, "a-b");
    press(tagField, "Enter");
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(tagField.value).toBe("");
    vi.useRealTimers();
  });

  it("Untitled is the title field's hint: typed text replaces it, an emptied field stores it again", () => {
    const onChange = vi.fn();
    const titleWritten = () => parseKbEntry(onChange.mock.calls.at(-1)![0], "", new Date()).meta.title;
    m = mount(<KbEntryEditor content={newKbEntryText()} documentPath={null} allTags={[]} types={TYPES} onChange={onChange} />);
    const title = m.get<HTMLInputElement>('[aria-label="Title"]');
    typeInto(title, title.value + "Printer setup");
    expect(titleWritten()).toBe("Printer setup");
    typeInto(title, "");
    expect(titleWritten()).toBe("Untitled");
    expect(title.placeholder).toBe("Untitled");
    m.unmount();
    m = mount(<KbEntryEditor content={"---\ntitle: Printer setup\n---\nbody"} documentPath="/kb/a.md" allTags={[]} types={TYPES} onChange={onChange} />);
    expect(m.get<HTMLInputElement>('[aria-label="Title"]').value).toBe("Printer setup");
  });

  it("a captured type outside the list shows Select a type and stays; × removes a tag", () => {
    const onChange = vi.fn();
    const text = "---\ntitle: T\ntags: [x, y]\ntype: idea\nstatus: inbox\n---\nbody";
    m = mount(<KbEntryEditor content={text} documentPath="/kb/a.md" allTags={["x", "z"]} types={TYPES} onChange={onChange} />);
    expect(m.get<HTMLSelectElement>('[aria-label="Type"]').value).toBe("");
    click(m.get('[aria-label="Remove x"]'));
    const written = parseKbEntry(onChange.mock.calls[0][0], "", new Date());
    expect(written.meta).toMatchObject({ type: "idea", tags: ["y"] });
    expect(written.body).toBe("body");
  });
});

describe("KbSettingsPage", () => {
  function props(over: Partial<KbSettingsPageProps> = {}): KbSettingsPageProps {
    return {
      kbSettings: { root: "/kb", hotkey: "CommandOrControl+Alt+K", hotkeyEnabled: true },
      urlSchemeEnabled: false,
      onKbChange: vi.fn(),
      onChooseKbFolder: vi.fn(),
      onCountOldKbEntries: vi.fn(async () => 1),
      onConvertKb: vi.fn(async () => "Converted 3 entries."),
      onCopy: vi.fn(),
      HotkeyRecorder: ({ value }) => <span>{value}</span>,
      ...over,
    };
  }

  it("offers to convert one old entry and shows the summary", async () => {
    const p = props();
    m = mount(<KbSettingsPage {...p} />);
    await act(async () => undefined);
    expect(m.text()).toContain(oldEntriesSentence(1));
    expect(oldEntriesSentence(1).startsWith("1 entry uses the older file format.")).toBe(true);
    (p.onCountOldKbEntries as ReturnType<typeof vi.fn>).mockResolvedValue(0);
    await act(async () => m!.button("Convert 1 entry").click());
    expect(m.get('[data-testid="kb-convert-message"]').textContent).toBe("Converted 3 entries.");
    expect(m.text()).not.toContain("Convert 1 entry");
  });

  it("without a folder the shortcut controls are disabled and the links warning shows when links are off", () => {
    m = mount(<KbSettingsPage {...props({ kbSettings: { root: "", hotkey: "X", hotkeyEnabled: true } })} />);
    expect(m.text()).toContain("Choose a folder to start.");
    expect(m.get<HTMLInputElement>('input[type="checkbox"]').disabled).toBe(true);
    expect(m.text()).toContain("Links from other apps are turned off, so this one won't do anything.");
  });
});
