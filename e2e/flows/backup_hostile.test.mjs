// Backups against hostile files and a crashed run, in the real window: a
// backup of a megabyte whose settings inflate to a gigabyte is refused at
// once while the window goes on answering, and the plain copy of a sealed
// backup that a killed run left in the cache is gone once the program has
// started again. Each flow starts a program of its own.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { constants, crc32, deflateRawSync } from "node:zlib";
import { makeHome, withApp } from "../lib/app.mjs";
import { test } from "../lib/order.mjs";
import { until, within } from "../lib/until.mjs";
import { rejection } from "../lib/webdriver.mjs";

const appId = "app.velmor.Velmor";
const damaged = "The backup file is damaged.";

/**
 * A ZIP archive of Deflate entries made byte by byte. An entry is
 * { name, text } stored honestly, or { name, zerosMiB }: that many MiB of
 * zero bytes, one MiB deflated once with a full flush and repeated, so a
 * gigabyte costs about a megabyte.
 */
function rawZip(entries) {
  const parts = [];
  const directory = [];
  let offset = 0;
  const dosTime = 0;
  const dosDate = (44 << 9) | (5 << 5) | 1; // 2024-05-01
  for (const e of entries) {
    let data, crc, size;
    if (e.zerosMiB) {
      const zeros = Buffer.alloc(1 << 20);
      const block = deflateRawSync(zeros, { level: 9, memLevel: 9, finishFlush: constants.Z_FULL_FLUSH });
      data = Buffer.concat([...Array(e.zerosMiB).fill(block), Buffer.from([0x03, 0x00])]);
      crc = 0;
      for (let i = 0; i < e.zerosMiB; i++) crc = crc32(zeros, crc);
      size = e.zerosMiB * (1 << 20);
    } else {
      const raw = Buffer.from(e.text, "utf8");
      data = deflateRawSync(raw);
      crc = crc32(raw);
      size = raw.length;
    }
    const name = Buffer.from(e.name, "utf8");
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(8, 8);
    local.writeUInt16LE(dosTime, 10);
    local.writeUInt16LE(dosDate, 12);
    local.writeUInt32LE(crc >>> 0, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(size, 22);
    local.writeUInt16LE(name.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE((3 << 8) | 20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(8, 10);
    central.writeUInt16LE(dosTime, 12);
    central.writeUInt16LE(dosDate, 14);
    central.writeUInt32LE(crc >>> 0, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(size, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE((0o100644 << 16) >>> 0, 38);
    central.writeUInt32LE(offset, 42);
    parts.push(local, name, data);
    directory.push(central, name);
    offset += local.length + name.length + data.length;
  }
  const dir = Buffer.concat(directory);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...parts, dir, end]);
}

/** Whether the page still draws frames and runs its scripts. */
const drawsAFrame = (s) =>
  s.executeAsync(() => new Promise((done) => requestAnimationFrame(() => done(document.readyState))));

test("a backup whose settings inflate to a gigabyte is refused without being inflated and the window stays responsive", () =>
  withApp({}, async ({ session: s }, home) => {
    const bomb = join(home.root, "velmor-backup-bomb.zip");
    writeFileSync(
      bomb,
      rawZip([
        { name: "velmor-backup.json", zerosMiB: 1024 },
        { name: "kb/a.md", text: "# a\n" },
      ]),
    );
    assert.ok(statSync(bomb).size < 1.5 * (1 << 20), `the bomb is ${statSync(bomb).size} bytes`);

    // Read whole, the entry took gigabytes and minutes. The limit only keeps a
    // regression from hanging the run; how quickly it answers is for benches.
    const answer = await within(
      rejection(s.invoke("backup_read", { path: bomb, password: null })),
      20000,
      "backup_read to refuse the bomb",
    );
    assert.equal(answer, damaged);

    assert.deepEqual(await drawsAFrame(s), { ok: true, value: "complete" });
    assert.equal(await s.invoke("app_platform"), "desktop");
    // And again, with the page asking for something else at the same time.
    const [again, platform] = await Promise.all([
      within(rejection(s.invoke("backup_read", { path: bomb, password: null })), 20000, "the second refusal"),
      s.invoke("app_platform"),
    ]);
    assert.equal(again, damaged);
    assert.equal(platform, "desktop");
  }));

test("a plain copy a killed run left in the cache is gone once the program has started", async () => {
  const home = makeHome();
  try {
    const work = join(home.env.XDG_CACHE_HOME, appId, "backup-work");
    const leftover = join(work, "velmor-killedrun01", "velmor-backup-4242-1714557600000000000.tmp");
    mkdirSync(join(work, "velmor-killedrun01"), { recursive: true, mode: 0o700 });
    writeFileSync(leftover, rawZip([{ name: "velmor-backup.json", text: '{"secret":"plain settings"}' }]), {
      mode: 0o600,
    });
    await withApp({ home }, async ({ session: s }) => {
      assert.equal(await s.invoke("plugin:path|resolve_directory", { directory: 16 }), join(home.env.XDG_CACHE_HOME, appId));
      await until(() => !existsSync(join(work, "velmor-killedrun01")), "the dead run's folder to be swept");
      assert.ok(existsSync(work), "the work folder itself stays");
    });
  } finally {
    await home.remove();
  }
});
