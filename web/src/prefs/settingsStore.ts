// The one road to the "velmor." keys of local storage. Storage can be full,
// disabled or throw on access; none of that may stop the application, so
// reads fall back to their defaults and writes are dropped.

export const SETTINGS_PREFIX = "velmor.";

function storage(): Storage | null {
  try {
    return typeof window !== "undefined" ? window.localStorage : null;
  } catch {
    return null;
  }
}

function read(key: string): string | null {
  try {
    return storage()?.getItem(SETTINGS_PREFIX + key) ?? null;
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    storage()?.setItem(SETTINGS_PREFIX + key, value);
  } catch {
    // Full or unavailable storage loses the write; the value stays in memory where it is used.
  }
}

function remove(key: string): void {
  try {
    storage()?.removeItem(SETTINGS_PREFIX + key);
  } catch {
    // Unavailable storage keeps what it holds; the next read copes with it either way.
  }
}

export const settingsStore = {
  getBool(key: string, fallback: boolean): boolean {
    const raw = read(key);
    return raw === null ? fallback : raw === "true";
  },
  setBool(key: string, value: boolean): void {
    write(key, value ? "true" : "false");
  },
  getString(key: string, fallback: string): string {
    return read(key) ?? fallback;
  },
  setString(key: string, value: string): void {
    write(key, value);
  },
  /** Blank text converts to 0; text that is not a finite number gives the default. */
  getNumber(key: string, fallback: number): number {
    const raw = read(key);
    if (raw === null) return fallback;
    const value = Number(raw);
    return Number.isFinite(value) ? value : fallback;
  },
  setNumber(key: string, value: number): void {
    write(key, String(value));
  },
  remove(key: string): void {
    remove(key);
  },
};
