import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ErrorBoundary } from "./ErrorBoundary";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let shouldThrow = true;

function Fragile() {
  if (shouldThrow) throw new Error("the tab list is broken");
  return <p data-testid="healthy">all good</p>;
}

function button(label: string): HTMLButtonElement {
  const found = [...container.querySelectorAll("button")].find((b) => b.textContent === label);
  if (!found) throw new Error(`no button ${label}`);
  return found;
}

beforeEach(() => {
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.restoreAllMocks();
});

describe("ErrorBoundary", () => {
  it("shows the error page with the stack and the component stack, and logs it", () => {
    shouldThrow = true;
    act(() => root.render(<ErrorBoundary><Fragile /></ErrorBoundary>));
    expect(container.querySelector("h1")?.textContent).toBe("Velmor hit an error");
    expect(container.textContent).toContain("Something went wrong while rendering. Please send this message to the developer.");
    const details = container.querySelector("[data-testid=error-details]")?.textContent ?? "";
    expect(details).toContain("the tab list is broken");
    expect(details).toMatch(/\n\nComponent stack:\n[\s\S]*Fragile/);
    expect(console.error).toHaveBeenCalledWith("Velmor crashed during render:", expect.any(Error), expect.stringContaining("Fragile"));
  });

  it("renders the interface again on Try again, and shows the page again when it still fails", () => {
    shouldThrow = true;
    act(() => root.render(<ErrorBoundary><Fragile /></ErrorBoundary>));
    act(() => button("Try again").click());
    expect(container.querySelector("[data-testid=error-boundary]")).not.toBeNull();

    shouldThrow = false;
    act(() => button("Try again").click());
    expect(container.querySelector("[data-testid=healthy]")?.textContent).toBe("all good");
    expect(container.querySelector("[data-testid=error-boundary]")).toBeNull();
  });

  it("shows a thrown value that is not an Error by its text", () => {
    function ThrowsText(): never {
      throw "plain words";
    }
    act(() => root.render(<ErrorBoundary><ThrowsText /></ErrorBoundary>));
    expect(container.querySelector("[data-testid=error-details]")?.textContent).toMatch(/^plain words/);
  });
});
