// Just enough of the test runner's interface to run the plan modules' test
// tables inside the program's own web view, where the runner itself cannot
// go: describe/it (with .each), hooks, expect with the matchers those tables
// use, and vi.fn/vi.spyOn. Each test file registers into its own root suite.

type Fn = () => unknown;

interface Suite {
  name: string;
  tests: { name: string; fn: Fn }[];
  children: Suite[];
  before: Fn[];
  after: Fn[];
  parent: Suite | null;
}

const newSuite = (name: string, parent: Suite | null): Suite => ({ name, tests: [], children: [], before: [], after: [], parent });

const roots: Suite[] = [];
let current: Suite | null = null;

/** Test files imported between beginFile and endFile register under that file. */
export function beginFile(name: string): void {
  current = newSuite(name, null);
  roots.push(current);
}

export function endFile(): void {
  current = null;
}

function scope(): Suite {
  if (!current) throw new Error("a test registered outside a test file");
  return current;
}

function format(name: string, args: unknown[]): string {
  let i = 0;
  return name.replace(/%[sdijo]/g, (m) => {
    const v = args[i++];
    return m === "%j" || m === "%o" ? JSON.stringify(v) : String(v);
  });
}

export function describe(name: string, body: () => void): void {
  const parent = scope();
  const suite = newSuite(name, parent);
  parent.children.push(suite);
  current = suite;
  try {
    body();
  } finally {
    current = parent;
  }
}

function register(name: string, fn: Fn): void {
  scope().tests.push({ name, fn });
}

type Each = <T>(table: readonly T[]) => (name: string, fn: (...args: never[]) => unknown) => void;

const each: Each = (table) => (name, fn) => {
  for (const row of table) {
    const args = Array.isArray(row) ? row : [row];
    register(format(name, args), () => (fn as (...a: unknown[]) => unknown)(...args));
  }
};

export const it = Object.assign(register, { each });
export const test = it;

export function beforeEach(fn: Fn): void {
  scope().before.push(fn);
}

export function afterEach(fn: Fn): void {
  scope().after.push(fn);
}

// ---- equality

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null;
}

function definedKeys(o: Record<string, unknown>): string[] {
  return Object.keys(o).filter((k) => o[k] !== undefined);
}

export function equals(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (!isObject(a) || !isObject(b)) return false;
  if (a instanceof Map || b instanceof Map) {
    if (!(a instanceof Map && b instanceof Map) || a.size !== b.size) return false;
    for (const [k, v] of a) if (!b.has(k) || !equals(v, b.get(k))) return false;
    return true;
  }
  if (a instanceof Set || b instanceof Set) {
    if (!(a instanceof Set && b instanceof Set) || a.size !== b.size) return false;
    for (const v of a) if (!b.has(v)) return false;
    return true;
  }
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((v, i) => equals(v, b[i]));
  const ka = definedKeys(a);
  const kb = definedKeys(b);
  return ka.length === kb.length && ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) && equals(a[k], b[k]));
}

function matches(actual: unknown, subset: unknown): boolean {
  if (!isObject(subset) || !isObject(actual)) return equals(actual, subset);
  if (Array.isArray(subset)) return Array.isArray(actual) && actual.length === subset.length && subset.every((v, i) => matches(actual[i], v));
  return Object.keys(subset).every((k) => matches(actual[k], subset[k]));
}

function show(v: unknown): string {
  try {
    return JSON.stringify(v, (_k, x) => (x instanceof Map ? { Map: [...x] } : Number.isNaN(x) ? "NaN" : x)) ?? String(v);
  } catch {
    return String(v);
  }
}

// ---- mocks

interface Mock {
  (...args: unknown[]): unknown;
  mock: { calls: unknown[][] };
  mockImplementation(impl: (...args: unknown[]) => unknown): Mock;
}

const restorers: (() => void)[] = [];

function fn(impl: (...args: unknown[]) => unknown = () => undefined): Mock {
  let body = impl;
  const mock = ((...args: unknown[]) => {
    mock.mock.calls.push(args);
    return body(...args);
  }) as Mock;
  mock.mock = { calls: [] };
  mock.mockImplementation = (next) => {
    body = next;
    return mock;
  };
  return mock;
}

export const vi = {
  fn,
  spyOn(target: Record<string, unknown>, method: string): Mock {
    const original = target[method] as (...args: unknown[]) => unknown;
    const spy = fn(function (this: unknown, ...args: unknown[]) {
      return original.apply(this, args);
    });
    target[method] = spy;
    restorers.push(() => {
      target[method] = original;
    });
    return spy;
  },
  restoreAllMocks(): void {
    while (restorers.length) restorers.pop()!();
  },
};

// ---- expect

class Failure extends Error {}

function matchers(actual: unknown, negate: boolean, message?: string) {
  const check = (ok: boolean, what: string) => {
    if (ok === negate) throw new Failure(`${message ? message + ": " : ""}expected ${show(actual)} ${negate ? "not " : ""}${what}`);
  };
  const thrown = () => {
    try {
      (actual as () => unknown)();
      return null;
    } catch (e) {
      return e instanceof Error ? e : new Error(String(e));
    }
  };
  return {
    toBe: (v: unknown) => check(Object.is(actual, v), `to be ${show(v)}`),
    toEqual: (v: unknown) => check(equals(actual, v), `to equal ${show(v)}`),
    toStrictEqual: (v: unknown) => check(equals(actual, v), `to equal ${show(v)}`),
    toMatchObject: (v: unknown) => check(matches(actual, v), `to match ${show(v)}`),
    toBeNull: () => check(actual === null, "to be null"),
    toBeUndefined: () => check(actual === undefined, "to be undefined"),
    toBeNaN: () => check(Number.isNaN(actual), "to be NaN"),
    toHaveLength: (n: number) => check((actual as { length: number }).length === n, `to have length ${n}`),
    toContain: (v: unknown) => check((actual as string | unknown[]).includes(v as never), `to contain ${show(v)}`),
    toHaveBeenCalledTimes: (n: number) => check((actual as Mock).mock.calls.length === n, `to have been called ${n} times`),
    toHaveBeenCalledWith: (...args: unknown[]) => check((actual as Mock).mock.calls.some((c) => equals(c, args)), `to have been called with ${show(args)}`),
    toThrow: (expected?: string | RegExp) => {
      const e = thrown();
      const ok = e !== null && (expected === undefined || (typeof expected === "string" ? e.message.includes(expected) : expected.test(e.message)));
      check(ok, `to throw ${expected === undefined ? "" : show(String(expected))} (threw ${e ? show(e.message) : "nothing"})`);
    },
  };
}

export function expect(actual: unknown, message?: string) {
  return Object.assign(matchers(actual, false, message), { not: matchers(actual, true, message) });
}

// ---- running

export interface TableReport {
  passed: number;
  failed: { name: string; error: string }[];
}

async function runSuite(suite: Suite, path: string[], hooks: { before: Fn[]; after: Fn[] }, report: TableReport): Promise<void> {
  const before = [...hooks.before, ...suite.before];
  const after = [...suite.after, ...hooks.after];
  const here = [...path, suite.name];
  for (const t of suite.tests) {
    const name = [...here, t.name].join(" › ");
    try {
      for (const h of before) await h();
      try {
        await t.fn();
      } finally {
        for (const h of after) await h();
      }
      report.passed++;
    } catch (e) {
      report.failed.push({ name, error: e instanceof Error ? e.message : String(e) });
    }
  }
  for (const child of suite.children) await runSuite(child, here, { before, after }, report);
}

export async function runAll(): Promise<TableReport> {
  const report: TableReport = { passed: 0, failed: [] };
  for (const root of roots) await runSuite(root, [], { before: [], after: [] }, report);
  return report;
}
