// A small W3C WebDriver client: just the calls our flows make.
export class WebDriverError extends Error {
  constructor(status, body) {
    super(`WebDriver ${status}: ${body?.value?.error ?? ""} ${body?.value?.message ?? JSON.stringify(body)}`);
    this.body = body;
  }
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities, timeoutMs = 60000) {
    const value = await request(base, "POST", "/session", { capabilities: { alwaysMatch: capabilities } }, timeoutMs);
    return new Session(base, value.sessionId);
  }

  cmd(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  /** Runs `fn` (a function source) in the page; its arguments follow. */
  execute(fn, ...args) {
    return this.cmd("POST", "/execute/sync", { script: `return (${fn}).apply(null, arguments);`, args });
  }

  /** Runs an async function in the page and waits for what it resolves to. */
  executeAsync(fn, ...args) {
    const script =
      `const done = arguments[arguments.length - 1];` +
      `Promise.resolve().then(() => (${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))` +
      `.then((v) => done({ ok: true, value: v }), (e) => done({ ok: false, error: typeof e === "string" ? e : String(e && e.message || e) }));`;
    return this.cmd("POST", "/execute/async", { script, args });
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

  async find(css) {
    const el = await this.cmd("POST", "/element", { using: "css selector", value: css });
    return Object.values(el)[0];
  }
  type(elementId, text) {
    return this.cmd("POST", `/element/${elementId}/value`, { text });
  }
  click(elementId) {
    return this.cmd("POST", `/element/${elementId}/click`, {});
  }
  /** Clicks at a point of the page (CSS pixels) with the given keys held. */
  async clickAt(x, y, keys = []) {
    const down = keys.map((k) => ({ type: "keyDown", value: k }));
    const up = keys.map((k) => ({ type: "keyUp", value: k }));
    const pauses = (n) => Array.from({ length: n }, () => ({ type: "pause" }));
    await this.cmd("POST", "/actions", {
      actions: [
        { type: "key", id: "keyboard", actions: [...down, ...pauses(3), ...up] },
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            ...pauses(down.length),
            { type: "pointerMove", x: Math.round(x), y: Math.round(y), origin: "viewport" },
            { type: "pointerDown", button: 0 },
            { type: "pointerUp", button: 0 },
            ...pauses(up.length),
          ],
        },
      ],
    });
    await this.cmd("DELETE", "/actions");
  }

  setTimeouts(t) {
    return this.cmd("POST", "/timeouts", t);
  }
  windowRect() {
    return this.cmd("GET", "/window/rect");
  }
  screenshot() {
    return this.cmd("GET", "/screenshot");
  }
  refresh() {
    return this.cmd("POST", "/refresh", {});
  }
  url() {
    return this.cmd("GET", "/url");
  }
  async waitFor(fn, { timeoutMs = 15000, intervalMs = 100, message = "condition" } = {}, ...args) {
    const deadline = Date.now() + timeoutMs;
    let last;
    while (Date.now() < deadline) {
      try {
        last = await this.execute(fn, ...args);
        if (last) return last;
      } catch (e) {
        last = e;
      }
      await new Promise((r) => setTimeout(r, intervalMs));
    }
    throw new Error(`timed out waiting for ${message} (last: ${last})`);
  }
  async delete() {
    try {
      await request(this.base, "DELETE", `/session/${this.id}`);
    } catch {
      // the program may already be gone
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

async function request(base, method, path, body, timeoutMs = 30000) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? undefined : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await res.text();
  const json = text ? JSON.parse(text) : {};
  if (!res.ok) throw new WebDriverError(res.status, json);
  return json.value;
}
