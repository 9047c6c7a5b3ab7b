import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { ProjectPlan } from "./ProjectPlan";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
beforeEach(() => {
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

const NOTE = [
  "Prose.",
  "",
  "| # | Task | Start | Days | % | Resource | Notes |",
  "| --- | --- | --- | --- | --- | --- | --- |",
  "| 1 | Prepare | 2026-04-01 | 4 | | Ann | |",
  "| 2 | Build | | 5 | | Ann | |",
  "",
  "```velmor-plan",
  "version: 1",
  "start: 2026-04-01",
  "deps: { 2: [{ on: 1, type: FS, lag: 0 }] }",
  "```",
  "",
].join("\n");

describe("ProjectPlan", () => {
  it("reports its mode and unmounts cleanly whatever the mode callback returns", () => {
    const onChange = vi.fn();
    const modes = new Map<string, string>();
    // A callback that returns a value (here a Map) must not become an effect's cleanup.
    const onModeChange = (m: string) => modes.set("tab", m);
    act(() => root.render(<ProjectPlan content={NOTE} onChange={onChange} onModeChange={onModeChange as never} today="2026-04-02" />));
    expect(modes.get("tab")).toBe("tasks");
    expect(container.querySelectorAll(".plan-task-pane .plan-row")).toHaveLength(2);
    act(() => root.render(<ProjectPlan content={NOTE + "\nmore"} onChange={onChange} today="2026-04-02" />));
    act(() => root.render(<div />));
  });
});

/** The owner as the root is: it keeps the text the view hands over and can change it from elsewhere. */
function Owner({ initial, expose }: { initial: string; expose: (set: (t: string) => void, get: () => string) => void }) {
  const [text, setText] = useState(initial);
  expose(setText, () => text);
  return <ProjectPlan content={text} onChange={setText} onSwitchToSource={() => setText("switched")} today="2026-04-02" />;
}

function typeInto(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("ProjectPlan fields while typing", () => {
  let set: (t: string) => void = () => undefined;
  let get: () => string = () => "";
  const nameField = () => container.querySelector<HTMLInputElement>('.plan-task-pane [data-task-id="1"] [data-col="task"] input')!;
  const resourceField = () => container.querySelector<HTMLInputElement>('.plan-task-pane [data-task-id="1"] [data-col="resource"] input')!;

  beforeEach(() => {
    act(() =>
      root.render(
        <Owner
          initial={NOTE}
          expose={(s, g) => {
            set = s;
            get = g;
          }}
        />,
      ),
    );
  });

  it.each([
    ["task", nameField, "Write ", "Write report", /\| Write report +\|/],
    ["resource", resourceField, "Ann ", "Ann Lee", /\| Ann Lee +\|/],
  ])("a focused %s field keeps the space just typed and commits each keystroke", (_name, field, partial, full, written) => {
    act(() => field().focus());
    typeInto(field(), partial);
    expect(field().value).toBe(partial);
    typeInto(field(), full);
    expect(field().value).toBe(full);
    expect(get()).toMatch(written);
  });

  it("a focused field takes the note's value when the note changes from elsewhere", () => {
    act(() => nameField().focus());
    typeInto(nameField(), "Draft ");
    act(() => set(NOTE.replace("| Prepare |", "| From source |")));
    expect(nameField().value).toBe("From source");
  });

  it("the field shows the note's value again once it loses the focus", () => {
    act(() => resourceField().focus());
    typeInto(resourceField(), "  Bob  ");
    expect(resourceField().value).toBe("  Bob  ");
    act(() => resourceField().blur());
    expect(resourceField().value).toBe("Bob");
  });

  it("has a Source button at the right end of the toolbar that switches to the source", () => {
    const buttons = [...container.querySelectorAll(".plan-toolbar > button, .plan-toolbar > span > button")];
    const source = buttons[buttons.length - 1] as HTMLButtonElement;
    expect(source.textContent).toBe("Source");
    act(() => source.click());
    expect(get()).toBe("switched");
  });
});
