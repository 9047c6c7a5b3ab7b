// Two knowledge-base folders kept alike through a shared folder, in the real
// window: sync_folders answers at once and the page hears how each run ended.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { withApp } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { folderTree } from "../lib/folders.mjs";

function put(path, text) {
  mkdirSync(join(path, ".."), { recursive: true });
  writeFileSync(path, text);
}

const tree = (root) => folderTree(root, "latin1");

/** The page records the three sync events in `window.__sync`. */
function listen(s) {
  return s.execute(() => {
    window.__sync = [];
    for (const name of ["sync:started", "sync:done", "sync:error"]) {
      window.__VELMOR_IPC__.listen(name, (e) => window.__sync.push([e.event, e.payload]));
    }
  });
}

const heard = (s) => s.execute(() => window.__sync);
const ends = (events) => events.filter(([name]) => name !== "sync:started");

/** One run of localRoot against remoteRoot; resolves to its end event once the page heard it. */
async function syncRun(s, localRoot, remoteRoot, extra = {}) {
  const before = ends(await heard(s)).length;
  const args = { module: "kb", localRoot, remoteRoot, device: "Flow", hold: [], ...extra };
  assert.equal(await s.invoke("sync_folders", args), null);
  await s.waitFor((n) => window.__sync.filter(([name]) => name !== "sync:started").length > n, "the run's end event", before);
  const events = await heard(s);
  // Each run so far: one start, then its one end.
  const started = events.filter(([name]) => name === "sync:started").length;
  assert.equal(started, ends(events).length, JSON.stringify(events));
  return ends(events).at(-1);
}

function trashed(home) {
  const dir = join(home.env.XDG_DATA_HOME, "Trash", "files");
  return existsSync(dir) ? readdirSync(dir) : [];
}

test("two folders stay alike through a shared folder: edits, a deletion and a conflict", () =>
  withApp({}, async ({ session: s }, home) => {
    await listen(s);
    const A = join(home.root, "A");
    const B = join(home.root, "B");
    const hub = join(home.root, "H", "velmor", "kb");
    for (const n of [1, 2, 3, 4]) put(join(A, "notes", `n${n}.md`), `# note ${n}\n`);
    mkdirSync(B);

    let end = await syncRun(s, A, hub);
    assert.equal(end[0], "sync:done", JSON.stringify(end));
    assert.equal(end[1].report.uploaded, 4);
    end = await syncRun(s, B, hub);
    assert.equal(end[1].report.downloaded, 4);
    assert.deepEqual(tree(B), tree(A));

    // An edit in B, saved as the editor saves an entry.
    const n1 = join(B, "notes", "n1.md");
    assert.equal(
      await s.invoke("write_text_file", { path: n1, content: "# note 1\nedited in B\n", expect: "# note 1\n", device: "Flow" }),
      null,
    );
    await syncRun(s, B, hub);
    end = await syncRun(s, A, hub);
    assert.equal(end[1].report.downloaded, 1);
    assert.deepEqual(tree(A), tree(B));

    // A deletion in A reaches B; both removals go to the trash.
    rmSync(join(A, "notes", "n2.md"));
    end = await syncRun(s, A, hub);
    assert.deepEqual(end[1].report.deletedRemoteFiles, ["notes/n2.md"]);
    end = await syncRun(s, B, hub);
    assert.deepEqual(end[1].report.deletedLocalFiles, ["notes/n2.md"]);
    assert.deepEqual(tree(A), tree(B));
    assert.equal(trashed(home).filter((n) => n.startsWith("n2")).length, 2, JSON.stringify(trashed(home)));

    // The same note changed on both sides: one keeps the path, the other
    // becomes a conflict copy, on both sides.
    put(join(A, "notes", "n3.md"), "# note 3\nfrom A\n");
    put(join(B, "notes", "n3.md"), "# note 3\nfrom B\n");
    await syncRun(s, A, hub);
    end = await syncRun(s, B, hub);
    assert.equal(end[1].report.conflicts, 1, JSON.stringify(end));
    await syncRun(s, A, hub);
    assert.deepEqual(tree(A), tree(B));
    const copies = Object.keys(tree(A)).filter((p) => p.includes(" (conflict Flow "));
    assert.equal(copies.length, 1, JSON.stringify(tree(A)));
    const texts = [tree(A)["notes/n3.md"], tree(A)[copies[0]]].sort();
    assert.deepEqual(texts, ["# note 3\nfrom A\n", "# note 3\nfrom B\n"]);
    assert.ok(existsSync(join(hub, copies[0])));
  }));

test("removing most notes stops at the guard until it is allowed; the log shows the runs", () =>
  withApp({}, async ({ session: s }, home) => {
    await listen(s);
    const kb = join(home.root, "kb");
    const hub = join(home.root, "H", "velmor", "kb");
    for (const n of [1, 2, 3, 4]) put(join(kb, `n${n}.md`), `note ${n}`);
    assert.equal((await syncRun(s, kb, hub))[0], "sync:done");
    for (const n of [1, 2, 3]) rmSync(join(hub, `n${n}.md`));

    let end = await syncRun(s, kb, hub);
    assert.deepEqual(end, [
      "sync:error",
      {
        module: "kb",
        message:
          "Sync stopped before removing 3 of 4 files from this device. They are no longer in the sync folder. Nothing was changed.",
        guard: { deleteLocal: 3, localTotal: 4, deleteRemote: 0, remoteTotal: 1 },
      },
    ]);
    assert.equal(readdirSync(kb).length, 4, "nothing was removed");

    end = await syncRun(s, kb, hub, { allowMassDelete: true });
    assert.equal(end[0], "sync:done", JSON.stringify(end));
    assert.equal(end[1].report.deletedLocal, 3);
    assert.deepEqual(readdirSync(kb), ["n4.md"]);

    const log = await s.invoke("read_sync_diag");
    const lines = log.trimEnd().split("\n");
    assert.equal(lines.length, 3, log);
    assert.match(lines[0], new RegExp(`^\\d+ module=${hub} base_before=0 base_after=4 up=4 `));
    assert.match(
      lines[1],
      new RegExp(`^\\d+ module=${hub} base_before=4 GUARD=\\{"deleteLocal":3,"localTotal":4,"deleteRemote":0,"remoteTotal":1\\} took=\\d+ms$`),
    );
    assert.match(lines[2], / delL=3 .* delL_files=\[n1\.md, n2\.md, n3\.md\] /);
    assert.equal(await s.invoke("clear_sync_diag"), null);
    assert.equal(await s.invoke("read_sync_diag"), "");
  }));
