// Large answers reach the page apart from the response (handed over in one
// piece); what the page gets must be exactly what the response body carried
// before. Run in the real window under a virtual display:
//   e2e/run.sh e2e/flows/bridge_answers.test.mjs
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import http from "node:http";
import { join } from "node:path";
import { withApp } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";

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

test("answers through the bridge are the same bytes as before, large and small", () =>
  withApp({}, async (app, home) => {
    const big = join(home.root, "big vault");
    const small = join(home.root, "small vault");
    makeVault(big, 1500);
    makeVault(small, 20);
    const note = join(home.root, "note.md");
    writeFileSync(note, (AWKWARD.join(" | ") + "\n").repeat(2000));
    // Several pieces: a ten-byte pattern of one- to four-byte characters puts
    // the piece boundaries (every MiB of the answer, after its opening quote)
    // inside a two-, a four- and a three-byte character in turn.
    const pieces = join(home.root, "pieces.md");
    writeFileSync(pieces, "𝄞é漢a".repeat(350_000));
    // Answers of one byte either side of the hand-over size (the quotes make two).
    const below = join(home.root, "below.md");
    const at = join(home.root, "at.md");
    writeFileSync(below, "b".repeat(HAND_OVER_MIN - 3));
    writeFileSync(at, "a".repeat(HAND_OVER_MIN - 2));
    const empty = join(home.root, "empty.md");
    writeFileSync(empty, "");
    // Zero bytes past the start a note's binary test looks at: the text
    // cannot cross as a string of its own, its JSON does.
    const zeros = join(home.root, "zeros.md");
    writeFileSync(zeros, "a".repeat(9000) + "\0z\0" + "é\n".repeat(HAND_OVER_MIN));

    const cases = [
      ["vault_list_files", { path: big }, true],
      ["read_text_file", { path: note }, true],
      ["read_text_file", { path: pieces }, true],
      ["read_text_file", { path: at }, true],
      ["read_text_file", { path: zeros }, true],
      ["read_text_file", { path: below }, false],
      ["read_text_file", { path: empty }, false],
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
  }));

test("a failure goes in the response however long its message", () =>
  withApp({}, async (app, home) => {
    const missing = join(home.root, "missing", "m".repeat(200), "n".repeat(HAND_OVER_MIN));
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
  }));

test("a whole-file read gives the page the file's bytes exactly, large or small, and a missing file's reason", () =>
  withApp({}, async (app, home) => {
    // Every byte value in every position of a base64 group, then noise.
    const every = Buffer.alloc(256 * 3);
    for (let i = 0; i < every.length; i++) every[i] = (i * 7 + (i >> 8)) & 255;
    const large = Buffer.concat([every, randomBytes(HAND_OVER_MIN * 3 + 2)]);
    // A piece of base64 text is 1 MiB of it, 786,432 bytes of the file: files
    // over two pieces whose last group has two, one and no padding characters.
    const PIECE = 786_432;
    const files = [
      ["large.eml", large, true],
      ...[1, 2, 3].map((extra) => [`pieces-${extra}.eml`, Buffer.concat([every, randomBytes(2 * PIECE - every.length + extra)]), true]),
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
  }));

test("a large answer the page does not take settles its call with the answer in the body", () =>
  withApp({}, async (app, home) => {
    const note = join(home.root, "note.md");
    writeFileSync(note, "é 🎉 ".repeat(300_000));
    const s = app.session;
    // A call name the page's bridge never made: every piece is refused, and
    // the answer comes in the response, whole.
    const r = await s.executeAsync(async (note) => {
      const call = async (query) => {
        const res = await fetch(`velmor-ipc://localhost/read_text_file${query}`, {
          method: "POST",
          cache: "no-store",
          body: JSON.stringify({ path: note }),
          headers: { "Content-Type": "text/plain;charset=UTF-8" },
        });
        return { type: res.headers.get("Content-Type"), text: await res.text() };
      };
      const plain = await call("");
      const stranger = await call("?call=0123456789abcdef-1");
      const taken = window.__VELMOR_IPC__.__answer("0123456789abcdef-1", 0, "x");
      return { plain, stranger, taken };
    }, note);
    assert.ok(r.ok, r.error);
    assert.equal(r.value.taken, false);
    assert.equal(r.value.stranger.type, "application/json");
    assert.ok(r.value.stranger.text === r.value.plain.text, "the refused answer's body differs from the plain answer");

    // A page that goes while the pieces are on their way: the program goes
    // on answering the page that follows, through the bridge as before.
    const gone = await s.executeAsync((note) => {
      window.__leaving = true;
      void window.__VELMOR_IPC__.invoke("read_text_file", { path: note }).catch(() => undefined);
      setTimeout(() => location.reload(), 0);
      return true;
    }, note);
    assert.ok(gone.ok, gone.error);
    await s.waitFor(() => !window.__leaving && !!window.__VELMOR_IPC__ && document.readyState === "complete", "the page after the reload");
    const after = await s.executeAsync(async (note) => (await window.__VELMOR_IPC__.invoke("read_text_file", { path: note })).length, note);
    assert.ok(after.ok, after.error);
    assert.equal(after.value, "é 🎉 ".repeat(300_000).length);

    // A page of another origin in the view while the pieces are on their
    // way takes none of them; back on the program's page, the bridge answers.
    const server = http.createServer((_, res) => res.writeHead(200, { "content-type": "text/html" }).end("<p>other"));
    await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
    try {
      const leave = await s.executeAsync((note) => {
        void window.__VELMOR_IPC__.invoke("read_text_file", { path: note }).catch(() => undefined);
        return true;
      }, note);
      assert.ok(leave.ok, leave.error);
      await s.driver.get(`http://127.0.0.1:${server.address().port}/`);
      assert.equal(await s.execute(() => typeof window.__VELMOR_IPC__), "undefined");
      await s.driver.get("velmor-app://localhost/index.html");
      await s.waitFor(() => !!window.__VELMOR_IPC__ && document.readyState === "complete", "the program's page again");
      const back = await s.executeAsync(async (note) => (await window.__VELMOR_IPC__.invoke("read_text_file", { path: note })).length, note);
      assert.ok(back.ok, back.error);
      assert.equal(back.value, "é 🎉 ".repeat(300_000).length);
    } finally {
      server.close();
    }
  }));
