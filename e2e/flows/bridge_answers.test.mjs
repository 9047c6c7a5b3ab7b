// Large answers reach the page apart from the response (handed over in one
// piece); what the page gets must be exactly what the response body carried
// before. Run in the real window under a virtual display:
//   e2e/run.sh e2e/flows/bridge_answers.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, makeHome } from "../lib/app.mjs";

const HAND_OVER_MIN = 64 * 1024;
const HANDED_OVER = "application/vnd.velmor.handed-over";

// Names and text that test every escape and width of character the answer
// can hold: quotes, backslashes, control characters, two- to four-byte UTF-8,
// the line separators JavaScript once refused in strings.
const AWKWARD = ['quote " and \\ back', "tab\there", "ctl \x01\x1f\x7f", "é ü Ω", "วันนี้", "emoji 🎉 𝄞", "sep \u2028 \u2029"];

function makeVault(root, files) {
  for (let i = 0; i < files; i++) {
    const folder = join(root, `Area ${i % 7} ${AWKWARD[i % AWKWARD.length]}`);
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, `${AWKWARD[(i * 3) % AWKWARD.length]} ${i}.md`), "x");
  }
}

// The old way of calling: an unnamed call, its answer read from the response body.
async function answers(session, cmd, args) {
  const r = await session.executeAsync(
    async (cmd, args) => {
      const old = await fetch(`velmor-ipc://localhost/${cmd}`, {
        method: "POST",
        cache: "no-store",
        body: JSON.stringify(args),
        headers: { "Content-Type": "text/plain;charset=UTF-8" },
      });
      const oldText = await old.text();
      // The response that settles the bridge's own call, seen on its way.
      const realFetch = window.fetch;
      let type = null;
      window.fetch = (...a) =>
        realFetch(...a).then((r) => {
          type = r.headers.get("Content-Type");
          return r;
        });
      try {
        const value = await window.__VELMOR_IPC__.invoke(cmd, args);
        return { oldText, newText: JSON.stringify(value), type };
      } finally {
        window.fetch = realFetch;
      }
    },
    cmd,
    args,
  );
  if (!r.ok) throw new Error(r.error);
  return r.value;
}

test("answers through the bridge are the same bytes as before, large and small", async () => {
  const home = makeHome();
  const app = await launch(home);
  try {
    const big = join(home.root, "big vault");
    const small = join(home.root, "small vault");
    makeVault(big, 1500);
    makeVault(small, 20);
    const note = join(home.root, "note.md");
    writeFileSync(note, (AWKWARD.join(" | ") + "\n").repeat(2000));

    const cases = [
      ["vault_list_files", { path: big }, true],
      ["read_text_file", { path: note }, true],
      ["vault_list_files", { path: small }, false],
    ];
    for (const [cmd, args, large] of cases) {
      const { oldText, newText, type } = await answers(app.session, cmd, args);
      const label = `${cmd} ${JSON.stringify(args)}`;
      assert.equal(Buffer.byteLength(oldText) >= HAND_OVER_MIN, large, `${label}: answer size`);
      assert.ok(newText === oldText, `${label}: the page's value differs from the old answer`);
      // A large answer was handed over, a small one came in the response.
      assert.equal(type, large ? HANDED_OVER : "application/json", `${label}: response type`);
    }
  } finally {
    await app.close();
    home.remove();
  }
});

test("a failure goes in the response however long its message", async () => {
  const home = makeHome();
  const app = await launch(home);
  const missing = join(home.root, "missing", "m".repeat(200), "n".repeat(HAND_OVER_MIN));
  try {
    const r = await app.session.executeAsync(async (missing) => {
      const ipc = window.__VELMOR_IPC__;
      let failure = null;
      try {
        await ipc.invoke("vault_list_files", { path: missing });
      } catch (e) {
        failure = e;
      }
      return { failure };
    }, missing);
    assert.ok(r.ok, r.error);
    assert.equal(r.value.failure, `Folder does not exist: ${missing}`);
  } finally {
    await app.close();
    home.remove();
  }
});

test("a whole-file read gives the page the file's bytes exactly, large or small, and a missing file's reason", async () => {
  const home = makeHome();
  const app = await launch(home);
  try {
    // Every byte value in every position of a base64 group, then noise.
    const every = Buffer.alloc(256 * 3);
    for (let i = 0; i < every.length; i++) every[i] = (i * 7 + (i >> 8)) & 255;
    const large = Buffer.concat([every, randomBytes(HAND_OVER_MIN * 3 + 2)]);
    const files = [
      ["large.eml", large, true],
      ["small.png", every.subarray(0, 1001), false],
      ["empty.eml", Buffer.alloc(0), false],
    ];
    for (const [name, bytes] of files) writeFileSync(join(home.root, name), bytes);
    const missing = join(home.root, "gone.eml");
    const r = await app.session.executeAsync(
      async (paths, missing) => {
        const realFetch = window.fetch;
        const types = [];
        window.fetch = (...a) =>
          realFetch(...a).then((r) => {
            types.push(r.headers.get("Content-Type"));
            return r;
          });
        try {
          const read = [];
          for (const p of paths) read.push(Array.from(await window.__VELMOR_IPC__.readFile(p)));
          let failure = null;
          try {
            await window.__VELMOR_IPC__.readFile(missing);
          } catch (e) {
            failure = e;
          }
          return { read, types, failure };
        } finally {
          window.fetch = realFetch;
        }
      },
      files.map(([name]) => join(home.root, name)),
      missing,
    );
    assert.ok(r.ok, r.error);
    files.forEach(([name, bytes, handed], i) => {
      assert.ok(Buffer.from(r.value.read[i]).equals(bytes), `${name}: the page's bytes differ from the file's`);
      assert.equal(r.value.types[i] === HANDED_OVER, handed, `${name}: response type ${r.value.types[i]}`);
    });
    assert.equal(r.value.failure, "Not found");
  } finally {
    await app.close();
    home.remove();
  }
});
