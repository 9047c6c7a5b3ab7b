import { JSDOM } from "jsdom";
import { describe, expect, it } from "vitest";
import { newGestureKey, previewDocument } from "./injectedScript";

const KEY = "k3y0f7h3pr09r4m";

/** Runs a preview document with its scripts, as the frame would, and keeps what reaches the parent. */
function run(text: string) {
  const dom = new JSDOM(previewDocument(text, KEY), { runScripts: "dangerously", pretendToBeVisual: true });
  const win = dom.window as Window & { seen?: unknown[] };
  const posted: unknown[] = [];
  // A frame with no parent of its own posts to itself; catch what the injected code sends.
  win.addEventListener("message", (e) => posted.push(e.data));
  return { win, doc: win.document, posted, gestures: () => posted.filter((m) => (m as { type?: string }).type === "velmor-zoom-gesture") };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the preview's gesture key", () => {
  it("is out of reach of the page's scripts, before and after the page loads", async () => {
    // The spy's own text must not hold the key, or it would find itself.
    const spy = `<script>
      window.seen = [];
      const key = "${[...KEY].reverse().join("")}".split("").reverse().join("");
      const look = () => window.seen.push(document.documentElement.outerHTML.includes(key) || [...document.scripts].some((s) => s.text.includes(key)));
      look();
      new MutationObserver(look).observe(document, { childList: true, subtree: true });
      addEventListener("load", look);
    </script>`;
    const { win } = run(`<!DOCTYPE html><html><head><title>t</title></head><body><h1>Top</h1>${spy}</body></html>`);
    await settle();
    await settle();
    expect(win.seen!.length).toBeGreaterThan(1);
    expect(win.seen!.every((found) => found === false)).toBe(true);
  });

  it("goes with a gesture the user makes, and never with one the page's script makes up", async () => {
    const { win, gestures } = run(`<p>x</p><script>
      for (let i = 0; i < 20; i++) {
        dispatchEvent(new WheelEvent("wheel", { ctrlKey: true, deltaY: -1, cancelable: true }));
        dispatchEvent(new KeyboardEvent("keydown", { ctrlKey: true, key: "+", cancelable: true }));
        parent.postMessage({ type: "velmor-zoom-gesture", dir: 1 }, "*");
      }
    </script>`);
    await settle();
    // The page's own twenty messages arrive, but none carries the key, and its
    // made-up wheel and key events produce no gesture at all.
    expect(gestures()).toEqual(Array.from({ length: 20 }, () => ({ type: "velmor-zoom-gesture", dir: 1 })));
    void win;
  });

  it.each([
    ["a doctype first", "<!DOCTYPE html><p>x</p>", "CSS1Compat"],
    ["a comment and white space before the doctype", "\n<!-- hi -->\n<!doctype html>\n<p>x</p>", "CSS1Compat"],
    ["no doctype", "<p>x</p>", "BackCompat"],
  ])("leaves the page's rendering mode as written with %s", (_what, text, mode) => {
    const { doc } = run(text);
    expect(doc.compatMode).toBe(mode);
    expect(doc.querySelector("p")!.textContent).toBe("x");
  });

  it("is new for every preview", () => {
    expect(newGestureKey()).toMatch(/^[0-9a-f]{32}$/);
    expect(newGestureKey()).not.toBe(newGestureKey());
  });
});
