// Every wait in the flows is a wait for something: a condition polled until
// it holds, or a promise raced against a deadline. A fixed pause would be
// too short on a busy machine and wasted time on an idle one, and when it
// runs out it cannot say what never happened.
import assert from "node:assert/strict";
import { setTimeout as tick } from "node:timers/promises";

const DEFAULT_MS = 15000;
// How often a condition is asked again. Short, because most conditions are
// met within a frame or two of the action that causes them.
const POLL_MS = 50;

function deadlineOf(deadline) {
  if (typeof deadline === "string") return { what: deadline, ms: DEFAULT_MS };
  if (typeof deadline === "number") return { what: undefined, ms: deadline };
  return { what: deadline?.what, ms: deadline?.ms ?? DEFAULT_MS };
}

function describe(value) {
  if (typeof value === "string") return value;
  if (value instanceof Error) return `${value.constructor.name}: ${value.message.split("\n")[0]}`;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

/**
 * Thrown by a condition when waiting longer cannot help (the program it
 * watches has ended): `until` fails at once with it instead of at the
 * deadline.
 */
export class GiveUp extends Error {}

/**
 * Settles as `promise` does, or rejects naming `what` once `ms` have passed.
 * For steps that either happen or hang (a session, a child's exit).
 */
export async function within(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms waiting for ${what}`)), ms);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Asks `condition` (sync or async) again and again until it answers
 * something truthy, and resolves to that answer. A condition that throws
 * counts as "not yet" (a window not found, a file not there), unless it
 * throws `GiveUp`. Past the deadline it fails naming what was awaited and
 * the last answer or error.
 *
 * `deadline` is `{ what, ms }`, or just the `what` (a phrase such as "the
 * drop event") with the default time, or just the milliseconds.
 */
export async function until(condition, deadline = {}) {
  const { what = condition.name || "a condition", ms } = deadlineOf(deadline);
  const end = Date.now() + ms;
  let last = "none yet";
  for (;;) {
    let answer;
    try {
      // A single answer that hangs must not outlive the deadline either.
      answer = await answerBefore(condition, end);
      if (answer === LATE) last = `still asking; before that: ${describe(last)}`;
      else if (answer) return answer;
      else last = answer;
    } catch (e) {
      if (e instanceof GiveUp) throw e;
      last = e;
    }
    if (Date.now() >= end) throw new Error(`timed out after ${ms} ms waiting for ${what} (last answer: ${describe(last)})`);
    await tick(POLL_MS);
  }
}

const LATE = Symbol("late");

/** What `condition` answers, or LATE when it has not answered by `end`. */
async function answerBefore(condition, end) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(LATE), Math.max(end - Date.now(), 0));
  });
  try {
    return await Promise.race([Promise.resolve().then(condition), late]);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Proves that `cause` sets nothing off: `observe` reads the same before
 * `cause` and after `marker`. The marker is a later effect we cause
 * ourselves on the same path (a second key, a second launch, another close
 * request) and it must wait until that effect is observed; whatever `cause`
 * set off travels ahead of it, so once the marker is seen, anything that
 * was going to arrive has arrived. No fixed pause decides "long enough".
 */
export async function staysStill(observe, { cause, marker, what = "the observed value" }) {
  const before = await observe();
  await cause();
  await marker();
  assert.deepEqual(await observe(), before, `${what} changed, although nothing should have arrived`);
  return before;
}
