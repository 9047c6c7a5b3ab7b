// The editor's held paths and the pending-changes report through the bridge,
// in the real window, against a knowledge-base folder and a base index the
// flow writes itself (as a finished sync would have left it).
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { withApp } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { rejection } from "../lib/webdriver.mjs";

const md5 = (text) => createHash("md5").update(text).digest("hex");

/** Writes the base index of the pair (localRoot, remoteKey) into the program's configuration. */
function writeBase(home, localRoot, remoteKey, entries) {
  const stem = md5(Buffer.concat([Buffer.from(localRoot), Buffer.from([0]), Buffer.from(remoteKey)])).slice(0, 16);
  const folder = join(home.env.XDG_CONFIG_HOME, "app.velmor.Velmor", "sync");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, `base-${stem}.json`), JSON.stringify(entries));
}

function put(path, text) {
  mkdirSync(join(path, ".."), { recursive: true });
  writeFileSync(path, text);
}

test("sync_pending reports the local changes since the base, and nothing for a pair never synced", () =>
  withApp({}, async ({ session: s }, home) => {
    const kb = join(home.root, "kb");
    const hub = join(home.root, "hub");
    put(join(kb, "same.md"), "same");
    put(join(kb, "edited.md"), "edited now");
    put(join(kb, "sub", "new.md"), "new");
    put(join(kb, ".hidden", "x.md"), "private");
    put(join(kb, "back\\slash.md"), "a name sync will not carry");

    assert.deepEqual(await s.invoke("sync_pending", { localRoot: kb, remoteKey: hub }), { recorded: false, pending: [] });

    writeBase(home, kb, hub, {
      "edited.md": { hash: md5("edited before"), mtimeMs: 1 },
      "same.md": { hash: md5("same"), mtimeMs: 1 },
      "deleted.md": { hash: md5("gone"), mtimeMs: 1 },
    });
    assert.deepEqual(await s.invoke("sync_pending", { localRoot: kb, remoteKey: hub }), {
      recorded: true,
      pending: ["edited.md", "sub/new.md"],
    });
    // The same folder against another remote has a base of its own.
    assert.deepEqual(await s.invoke("sync_pending", { localRoot: kb, remoteKey: "drive:/kb" }), {
      recorded: false,
      pending: [],
    });
  }));

test("sync_set_hold answers null, and a missing argument names its key and the command", () =>
  withApp({}, async ({ session: s }) => {
    assert.equal(await s.invoke("sync_set_hold", { module: "kb", paths: ["notes/a.md"] }), null);
    assert.equal(await s.invoke("sync_set_hold", { module: "kb", paths: [] }), null);
    assert.equal(
      await rejection(s.invoke("sync_set_hold", { module: "kb" })),
      "invalid args `paths` for command `sync_set_hold`: command sync_set_hold missing required key paths",
    );
    assert.equal(
      await rejection(s.invoke("sync_pending", { localRoot: "/tmp/kb" })),
      "invalid args `remoteKey` for command `sync_pending`: command sync_pending missing required key remoteKey",
    );
  }));
