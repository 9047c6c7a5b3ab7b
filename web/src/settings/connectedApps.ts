// Applications connected to the capture links. Each gets a key it must send
// with pictures; the list lives under "velmor.capture.apps".

import { readSetting, writeSetting } from "../prefs/settingKeys";

export interface ConnectedApp {
  name: string;
  key: string;
  /** UTC day of connecting, "YYYY-MM-DD". */
  added: string;
}

/** 32 letters and digits without the look-alikes l, o, 0 and 1, so a key read aloud or retyped survives. */
export const KEY_ALPHABET = "abcdefghijkmnpqrstuvwxyz23456789";
export const KEY_PREFIX = "vm1-";
const KEY_LENGTH = 26;

/** Fills a buffer from the system's random source. */
export type RandomBytes = (bytes: Uint8Array) => Uint8Array;

const systemRandom: RandomBytes = (bytes) => crypto.getRandomValues(bytes);

/**
 * A new key: 26 characters of 5 bits each (130 bits). 256 is a multiple of
 * 32, so one byte modulo 32 leaves no letter more likely than another.
 */
export function newAppKey(random: RandomBytes = systemRandom): string {
  const bytes = random(new Uint8Array(KEY_LENGTH));
  let key = KEY_PREFIX;
  for (const b of bytes) key += KEY_ALPHABET[b % KEY_ALPHABET.length];
  return key;
}

/** Why a typed name cannot be connected, or null when it can. */
export function nameProblem(typed: string, apps: readonly ConnectedApp[]): "empty" | "taken" | null {
  const name = typed.trim();
  if (!name) return "empty";
  const lower = name.toLowerCase();
  return apps.some((a) => a.name.toLowerCase() === lower) ? "taken" : null;
}

export function utcDay(now: Date): string {
  return now.toISOString().slice(0, 10);
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/** "2025-01-05" as "5 Jan 2025"; any other text as it is. */
export function formatAddedDay(added: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(added);
  if (!m) return added;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(Date.UTC(year, month - 1, day));
  if (date.getUTCFullYear() !== year || date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return added;
  return `${day} ${MONTHS[month - 1]} ${year}`;
}

/** The stored list; entries without a text name and key are dropped, a missing date reads as empty. */
export function loadConnectedApps(): ConnectedApp[] {
  const apps: ConnectedApp[] = [];
  for (const entry of readSetting("captureApps")) {
    if (!entry || typeof entry !== "object" || Array.isArray(entry)) continue;
    const { name, key, added } = entry as Record<string, unknown>;
    if (typeof name !== "string" || typeof key !== "string" || !name || !key) continue;
    apps.push({ name, key, added: typeof added === "string" ? added : "" });
  }
  return apps;
}

export function storeConnectedApps(apps: readonly ConnectedApp[]): void {
  writeSetting("captureApps", apps.map((a) => ({ name: a.name, key: a.key, added: a.added })));
}
