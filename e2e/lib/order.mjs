// The order flows run in. Every flow starts its own program in its own home,
// so no flow may lean on what another left behind; running them in a
// shuffled order is how that is shown. The order comes from a seed, so a
// failing order can be run again exactly.
//
// As a module: `test` is node:test's `test`, except that when E2E_SEED is
// set a file's tests are registered in an order drawn from the seed.
// As a program: `node order.mjs SEED ITEM...` prints the items shuffled by
// the seed, one a line (e2e/run.sh orders the flow files with it).
import { test as nodeTest } from "node:test";
import { basename } from "node:path";
import { fileURLToPath } from "node:url";

/** A small seeded generator (mulberry32) over a string seed (FNV-1a). */
function generator(seed) {
  let h = 0x811c9dc5;
  for (const c of String(seed)) h = Math.imul(h ^ c.codePointAt(0), 0x01000193);
  let a = h >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** `items` in an order drawn from `seed` (Fisher-Yates); the input is kept. */
export function shuffled(items, seed) {
  const out = [...items];
  const next = generator(seed);
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(next() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

const seed = process.env.E2E_SEED;
const queued = [];

/**
 * Declares a flow. Without a seed the file's order is kept. With one, the
 * file's flows are collected while it loads and registered once it has,
 * in the seed's order (salted with the file's name, so files do not all
 * get the same permutation).
 */
export function test(name, options, fn) {
  if (!seed) return nodeTest(name, options, fn);
  if (queued.length === 0) {
    setImmediate(() => {
      const salt = basename(process.argv[1] ?? "");
      for (const args of shuffled(queued, `${seed}:${salt}`)) nodeTest(...args);
    });
  }
  queued.push([name, options, fn].filter((a) => a !== undefined));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [s, ...items] = process.argv.slice(2);
  if (!s) {
    console.error("usage: node order.mjs SEED ITEM...");
    process.exit(2);
  }
  for (const item of shuffled(items, s)) console.log(item);
}
