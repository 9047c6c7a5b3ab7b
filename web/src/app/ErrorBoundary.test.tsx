import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { click, mount, type Mounted } from "../ui/testing/render";
import { ErrorBoundary } from "./ErrorBoundary";

let m: Mounted;
let shouldThrow = true;

function Fragile() {
  if (shouldThrow) throw new Error("the tab list is broken");
  return <p data-testid="healthy">all good</p>;
}

beforeEach(() => {
  m = mount();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  m.unmount();
  vi.restoreAllMocks();
});

describe("ErrorBoundary", () => {
  it("shows the error page with the stack and the component stack, and logs it", () => {
    shouldThrow = true;
    m.render(<ErrorBoundary><Fragile /></ErrorBoundary>);
    expect(m.container.querySelector("h1")?.textContent).toBe("Velmor hit an error");
    expect(m.container.textContent).toContain("Something went wrong while rendering. Please send this message to the developer.");
    const details = m.container.querySelector("[data-testid=error-details]")?.textContent ?? "";
    expect(details).toContain("the tab list is broken");
    expect(details).toMatch(/\n\nComponent stack:\n[\s\S]*Fragile/);
    expect(console.error).toHaveBeenCalledWith("Velmor crashed during render:", expect.any(Error), expect.stringContaining("Fragile"));
  });

  it("renders the interface again on Try again, and shows the page again when it still fails", () => {
    shouldThrow = true;
    m.render(<ErrorBoundary><Fragile /></ErrorBoundary>);
    click(m.button("Try again"));
    expect(m.container.querySelector("[data-testid=error-boundary]")).not.toBeNull();

    shouldThrow = false;
    click(m.button("Try again"));
    expect(m.container.querySelector("[data-testid=healthy]")?.textContent).toBe("all good");
    expect(m.container.querySelector("[data-testid=error-boundary]")).toBeNull();
  });

  it("shows a thrown value that is not an Error by its text", () => {
    function ThrowsText(): never {
      throw "plain words";
    }
    m.render(<ErrorBoundary><ThrowsText /></ErrorBoundary>);
    expect(m.container.querySelector("[data-testid=error-details]")?.textContent).toMatch(/^plain words/);
  });
});
