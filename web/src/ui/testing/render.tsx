// Rendering components in jsdom for their tests: a root per test, updates
// inside act, and the few helpers that make a form field behave as typed into.

import { act, createElement, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { ActionsContext, createActionRegistry, type ActionRegistry } from "../actions";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// jsdom lays nothing out; the editor only needs these to exist.
Range.prototype.getClientRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getBoundingClientRect = () => new DOMRect();
if (!Element.prototype.scrollIntoView) Element.prototype.scrollIntoView = () => undefined;

export interface Mounted {
  container: HTMLElement;
  root: Root;
  render(node: ReactNode): void;
  unmount(): void;
  /** The one element matching `selector`; fails the test when there is none. */
  get<T extends Element = HTMLElement>(selector: string): T;
  query<T extends Element = HTMLElement>(selector: string): T | null;
  /** The buttons whose text is exactly `text`. */
  button(text: string): HTMLButtonElement;
  text(): string;
  /** The window's action registry the mounted tree sees, listening on the window as in the program. */
  actions: ActionRegistry;
}

/**
 * Renders `node` into a new root, under an action registry that listens on
 * the window, so keys reach the tree the way they do in the program.
 */
export function mount(node?: ReactNode): Mounted {
  const container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  const actions = createActionRegistry();
  const detach = actions.attach(window);
  const m: Mounted = {
    container,
    root,
    actions,
    render: (n) => act(() => root.render(createElement(ActionsContext.Provider, { value: actions }, n))),
    unmount: () => {
      act(() => root.unmount());
      detach();
      container.remove();
    },
    get<T extends Element>(selector: string) {
      const el = document.querySelector<T>(selector);
      if (!el) throw new Error(`nothing matches ${selector}`);
      return el;
    },
    query: <T extends Element>(selector: string) => document.querySelector<T>(selector),
    button(text) {
      const found = Array.from(document.querySelectorAll("button")).find((b) => b.textContent?.trim() === text);
      if (!found) throw new Error(`no button "${text}"`);
      return found;
    },
    text: () => container.textContent ?? "",
  };
  if (node !== undefined) m.render(node);
  return m;
}

/** Puts `value` into a field the way typing does, so React hears the change. */
export function typeInto(field: HTMLInputElement | HTMLTextAreaElement, value: string): void {
  const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

export function press(target: EventTarget, key: string, mods: { shift?: boolean; ctrl?: boolean; meta?: boolean; alt?: boolean; code?: string } = {}): KeyboardEvent {
  const event = new KeyboardEvent("keydown", {
    key,
    code: mods.code ?? "",
    shiftKey: !!mods.shift,
    ctrlKey: !!mods.ctrl,
    metaKey: !!mods.meta,
    altKey: !!mods.alt,
    bubbles: true,
    cancelable: true,
  });
  act(() => {
    target.dispatchEvent(event);
  });
  return event;
}

export function click(target: Element): void {
  act(() => {
    (target as HTMLElement).click();
  });
}

export function mouseDown(target: Element, init: MouseEventInit = {}): void {
  act(() => {
    target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, ...init }));
  });
}

// Taken before any test fakes the timers, so waiting works under fake ones too.
const realSetImmediate = globalThis.setImmediate;
const realNow = performance.now.bind(performance);
// Below the test's own time limit, so a wait that fails says what it waited for. Mounting the whole window
// can take several seconds when every core is busy, so the wait is generous: a state that never comes still fails.
const WAIT_LIMIT_MS = 12_000;

/**
 * Lets promise callbacks and module loads run (inside act) until `condition`
 * holds; fails the test when it never does. Timers, real or fake, are left
 * alone: a test that waits on one advances it itself.
 */
export async function until<T>(condition: () => T, what = "the expected state"): Promise<NonNullable<T>> {
  const deadline = realNow() + WAIT_LIMIT_MS;
  while (realNow() < deadline) {
    const value = condition();
    if (value) return value as NonNullable<T>;
    await act(async () => {
      await new Promise<void>((resolve) => realSetImmediate(() => resolve()));
    });
  }
  throw new Error(`timed out waiting for ${what}`);
}
