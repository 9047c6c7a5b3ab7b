// The flows' view of a WebDriver session: npm's W3C client underneath, and
// on top the few things our flows do again and again (calling a core command
// through the page's bridge, waiting for a condition in the page).
import { By, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";
import { Button, Origin } from "selenium-webdriver/lib/input.js";
import { until, within } from "./until.mjs";

export class Session {
  constructor(driver) {
    this.driver = driver;
  }

  /** Opens a session on the driver at `base` ("http://127.0.0.1:PORT"). */
  static async create(base, capabilities, timeoutMs = 60000) {
    const driver = WebDriver.createSession(new Executor(new HttpClient(base)), capabilities);
    await within(driver.getSession(), timeoutMs, `a session from ${base}`);
    return new Session(driver);
  }

  /** Runs `fn` (a function source) in the page; its arguments follow. */
  execute(fn, ...args) {
    return this.driver.executeScript(`return (${fn}).apply(null, arguments);`, ...args);
  }

  /** Runs an async function in the page and waits for what it resolves to. */
  executeAsync(fn, ...args) {
    const script =
      `const done = arguments[arguments.length - 1];` +
      `Promise.resolve().then(() => (${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))` +
      `.then((v) => done({ ok: true, value: v }), (e) => done({ ok: false, error: typeof e === "string" ? e : String(e && e.message || e) }));`;
    return this.driver.executeAsyncScript(script, ...args);
  }

  /** Calls a core command through the page's IPC object. */
  async invoke(cmd, args) {
    const r = await this.executeAsync(
      (c, a) => window.__VELMOR_IPC__.invoke(c, a && a.__bytes ? new Uint8Array(a.__bytes) : a),
      cmd,
      args ?? {},
    );
    if (!r.ok) throw new InvokeRejection(r.error);
    return r.value;
  }

  find(css) {
    return this.driver.findElement(By.css(css));
  }
  type(element, text) {
    return element.sendKeys(text);
  }
  click(element) {
    return element.click();
  }
  /** Clicks at a point of the page (CSS pixels) with the given keys held. */
  async clickAt(x, y, keys = []) {
    const actions = this.driver.actions();
    for (const k of keys) actions.keyDown(k);
    actions
      .move({ x: Math.round(x), y: Math.round(y), origin: Origin.VIEWPORT })
      .press(Button.LEFT)
      .release(Button.LEFT);
    for (const k of [...keys].reverse()) actions.keyUp(k);
    await actions.perform();
    await this.driver.actions().clear();
  }

  /**
   * The middle of letter `at` of the first `needle` in the text under the
   * first element matching `within` (the active note's editor unless said),
   * in the page's pixels, once it is on screen: where a pointer lands on
   * that word.
   */
  letterPoint(needle, { within = "[data-tab-pane]:not([hidden]) .cm-content", at = 1 } = {}) {
    return this.waitFor(
      (css, n, k) => {
        const root = document.querySelector(css);
        if (!root) return null;
        const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        for (let t = walker.nextNode(); t; t = walker.nextNode()) {
          const i = t.data.indexOf(n);
          if (i < 0) continue;
          const r = document.createRange();
          r.setStart(t, i + k);
          r.setEnd(t, i + k + 1);
          const b = r.getBoundingClientRect();
          return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
        }
        return null;
      },
      { what: `the text ${JSON.stringify(needle)} on screen` },
      within,
      needle,
      at,
    );
  }

  /** Moves the session into a frame (an element found in the page) and back. */
  switchToFrame(element) {
    return this.driver.switchTo().frame(element);
  }
  switchToParentFrame() {
    return this.driver.switchTo().parentFrame();
  }
  windowHandles() {
    return this.driver.getAllWindowHandles();
  }
  setTimeouts(t) {
    return this.driver.manage().setTimeouts(t);
  }
  windowRect() {
    return this.driver.manage().window().getRect();
  }
  /** A PNG of the page, base64. */
  screenshot() {
    return this.driver.takeScreenshot();
  }
  refresh() {
    return this.driver.navigate().refresh();
  }
  url() {
    return this.driver.getCurrentUrl();
  }
  /**
   * Runs `fn` (a function source) in the page until it answers something
   * truthy, and resolves to that answer; `deadline` is as `until`'s.
   */
  waitFor(fn, deadline, ...args) {
    return until(() => this.execute(fn, ...args), deadline);
  }

  /**
   * Proves that script put into the page does not run. `inject` (a function
   * source) runs in the page, adds what should be refused and returns a
   * function that takes it away again and reads what it would have changed.
   * The page's content security policy reports each script it refuses with
   * a "securitypolicyviolation" event; once `expected` have come, nothing
   * is left that could still run, and `inject`'s reading is taken.
   * Resolves to { refused: [{ directive, blocked }], after }.
   */
  async policyRefusals(inject, expected, what = `${expected} refused script(s)`) {
    const watch = `async (expected) => {
      const refused = [];
      let enough;
      const all = new Promise((resolve) => (enough = resolve));
      const note = (e) => {
        refused.push({ directive: e.effectiveDirective, blocked: e.blockedURI });
        if (refused.length === expected) enough();
      };
      document.addEventListener("securitypolicyviolation", note);
      try {
        const undo = (${inject})();
        await all;
        return { refused, after: await undo() };
      } finally {
        document.removeEventListener("securitypolicyviolation", note);
      }
    }`;
    const r = await within(this.executeAsync(watch, expected), 15000, what);
    if (!r.ok) throw new Error(r.error);
    return r.value;
  }

  async delete() {
    try {
      await this.driver.quit();
    } catch {
      // The program may already be gone.
    }
  }
}

export const Keys = { CONTROL: "\uE009", ENTER: "\uE007", SHIFT: "\uE008" };

export class InvokeRejection extends Error {
  constructor(message) {
    super(message);
    this.rejection = message;
  }
}

/** The message a call that must fail was rejected with. */
export async function rejection(promise) {
  try {
    await promise;
  } catch (e) {
    if (e instanceof InvokeRejection) return e.rejection;
    throw e;
  }
  throw new Error("the call was expected to fail");
}
