// A structural check of a compound file (the container of Outlook messages)
// before any reader walks it. The reader follows sector chains and the folder
// tree trusting every pointer, so a file whose chain or tree loops back on
// itself would keep it busy forever; this walk visits every sector and every
// tree entry at most once and answers the first fault it finds, in plain words.

const SIGNATURE = [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1];
const END_OF_CHAIN = 0xfffffffe;
const FREE = 0xffffffff;
const NO_ENTRY = 0xffffffff;
const HEADER_FAT_SLOTS = 109;
const DIR_ENTRY = 128;

export function isCompoundFile(bytes: Uint8Array): boolean {
  return bytes.length >= 4 && bytes[0] === 0xd0 && bytes[1] === 0xcf && bytes[2] === 0x11 && bytes[3] === 0xe0;
}

class Fault extends Error {}

/** Null when the container is sound enough to read; otherwise why it is not. */
export function compoundFileFault(bytes: Uint8Array): string | null {
  try {
    checkContainer(bytes);
    return null;
  } catch (e) {
    if (e instanceof Fault) return e.message;
    throw e;
  }
}

function checkContainer(bytes: Uint8Array): void {
  if (SIGNATURE.some((b, i) => bytes[i] !== b)) throw new Fault("it is not a compound file");
  if (bytes.length < 512) throw new Fault("the file is cut short");
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const u32 = (at: number) => view.getUint32(at, true);
  const shift = view.getUint16(0x1e, true);
  if (shift !== 9 && shift !== 12) throw new Fault("its sector size is not one a compound file uses");
  const sectorSize = 1 << shift;
  const miniShift = view.getUint16(0x20, true);
  if (miniShift !== 6) throw new Fault("its small-sector size is not one a compound file uses");
  const sectorCount = Math.floor((bytes.length - sectorSize) / sectorSize) + ((bytes.length - sectorSize) % sectorSize ? 1 : 0);
  const perSector = sectorSize / 4;
  const sectorAt = (n: number) => sectorSize * (n + 1);
  const entryOf = (sector: number, i: number) => {
    const at = sectorAt(sector) + i * 4;
    if (at + 4 > bytes.length) throw new Fault("the file is cut short");
    return u32(at);
  };
  const inRange = (n: number) => {
    if (n >= sectorCount) throw new Fault("a sector lies outside the file");
  };

  // Where the allocation table lives: the header's slots, then the chain of extra slot sectors.
  const fatSectors: number[] = [];
  const fatCount = u32(0x2c);
  for (let i = 0; i < HEADER_FAT_SLOTS && fatSectors.length < fatCount; i++) {
    const s = u32(0x4c + i * 4);
    if (s === FREE) break;
    inRange(s);
    fatSectors.push(s);
  }
  let extra = u32(0x44);
  const seenExtra = new Set<number>();
  while (fatSectors.length < fatCount && extra !== END_OF_CHAIN && extra !== FREE) {
    inRange(extra);
    if (seenExtra.has(extra)) throw new Fault("a sector chain loops");
    seenExtra.add(extra);
    for (let i = 0; i < perSector - 1 && fatSectors.length < fatCount; i++) {
      const s = entryOf(extra, i);
      if (s === FREE) continue;
      inRange(s);
      fatSectors.push(s);
    }
    extra = entryOf(extra, perSector - 1);
  }
  if (fatSectors.length < fatCount) throw new Fault("the file is cut short");

  const fatLength = fatSectors.length * perSector;
  const fat = (n: number) => {
    if (n >= fatLength) throw new Fault("a sector lies outside the file");
    return entryOf(fatSectors[Math.floor(n / perSector)], n % perSector);
  };

  /** The sectors of a chain in order, each visited once. */
  const chain = (start: number, next: (n: number) => number, limit: number, within: (n: number) => void): number[] => {
    const out: number[] = [];
    const seen = new Set<number>();
    let n = start;
    while (n !== END_OF_CHAIN) {
      if (n === FREE) throw new Fault("a sector chain ends in free space");
      within(n);
      if (seen.has(n)) throw new Fault("a sector chain loops");
      if (out.length >= limit) throw new Fault("a sector chain loops");
      seen.add(n);
      out.push(n);
      n = next(n);
    }
    return out;
  };

  const dirSectors = chain(u32(0x30), fat, sectorCount, inRange);
  const entries = (dirSectors.length * sectorSize) / DIR_ENTRY;
  const entryAt = (id: number) => {
    const sector = dirSectors[Math.floor((id * DIR_ENTRY) / sectorSize)];
    return sectorAt(sector) + ((id * DIR_ENTRY) % sectorSize);
  };
  if (entries < 1 || entryAt(0) + DIR_ENTRY > bytes.length) throw new Fault("the file is cut short");

  const miniFat = chain(u32(0x3c), fat, sectorCount, inRange);
  const miniFatLength = miniFat.length * perSector;
  const miniNext = (n: number) => {
    if (n >= miniFatLength) throw new Fault("a sector lies outside the file");
    return entryOf(miniFat[Math.floor(n / perSector)], n % perSector);
  };
  const cutoff = u32(0x38);
  const root = entryAt(0);
  const miniStream = bytes[root + 0x42] === 5 ? chain(u32(root + 0x74), fat, sectorCount, inRange) : [];
  const miniCount = (miniStream.length * sectorSize) / 64;

  // The folder tree: every entry reached once from the root, through child and sibling links.
  const visited = new Set<number>([0]);
  const pending: number[] = [];
  const follow = (id: number) => {
    if (id === NO_ENTRY) return;
    if (id >= entries) throw new Fault("the folder tree inside the file points outside it");
    if (visited.has(id)) throw new Fault("the folder tree inside the file loops");
    visited.add(id);
    pending.push(id);
  };
  follow(u32(root + 0x4c));
  while (pending.length) {
    const id = pending.pop()!;
    const at = entryAt(id);
    if (at + DIR_ENTRY > bytes.length) throw new Fault("the file is cut short");
    const type = bytes[at + 0x42];
    follow(u32(at + 0x44));
    follow(u32(at + 0x48));
    if (type === 1) follow(u32(at + 0x4c));
    if (type === 2) {
      const size = u32(at + 0x78);
      if (size === 0) continue;
      const start = u32(at + 0x74);
      const sectors =
        size < cutoff
          ? chain(start, miniNext, miniCount, (n) => {
              if (n >= miniCount) throw new Fault("a sector lies outside the file");
            })
          : chain(start, fat, sectorCount, inRange);
      const unit = size < cutoff ? 64 : sectorSize;
      if (sectors.length * unit < size) throw new Fault("the file is cut short");
    }
  }
}
