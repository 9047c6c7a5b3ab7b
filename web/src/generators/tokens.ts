// Random passwords and tokens from the system's cryptographic source, with
// the preferences the generator keeps between runs.

import { readSetting, writeSetting } from "../prefs/settingKeys";

export type TokenKind = "password" | "hex" | "base64url" | "uuid";

export interface TokenPrefs {
  kind: TokenKind;
  length: number;
  lower: boolean;
  upper: boolean;
  digits: boolean;
  symbols: boolean;
  excludeAmbiguous: boolean;
}

export const DEFAULT_TOKEN_PREFS: Readonly<TokenPrefs> = Object.freeze({
  kind: "password",
  length: 32,
  lower: true,
  upper: true,
  digits: true,
  symbols: true,
  excludeAmbiguous: false,
});

export const TOKEN_KINDS: readonly { key: TokenKind; label: string }[] = [
  { key: "password", label: "Password" },
  { key: "hex", label: "Hex" },
  { key: "base64url", label: "Base64" },
  { key: "uuid", label: "UUID" },
];

const SETS = {
  lower: "abcdefghijklmnopqrstuvwxyz",
  upper: "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
  digits: "0123456789",
  symbols: "!@#$%^&*()-_=+[]{};:,.?/",
} as const;
const LOOK_ALIKES = /[0O1lI]/g;
const HEX = "0123456789abcdef";
const BASE64URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

export const NO_SET_MESSAGE = "Select at least one character set.";

/** Fills the array with random 32-bit values; tests hand in their own. */
export type RandomSource = (into: Uint32Array) => void;

const cryptoSource: RandomSource = (into) => void crypto.getRandomValues(into);

/** A uniform whole number in 0..max-1: draws at or above the largest multiple of max are thrown away, so no value is favoured. */
export function randomInt(maxExclusive: number, source: RandomSource = cryptoSource): number {
  if (!Number.isInteger(maxExclusive) || maxExclusive <= 0) throw new Error("randomInt: maxExclusive must be a positive integer");
  if (maxExclusive === 1) return 0;
  const limit = Math.floor(2 ** 32 / maxExclusive) * maxExclusive;
  const draw = new Uint32Array(1);
  for (;;) {
    source(draw);
    if (draw[0] < limit) return draw[0] % maxExclusive;
  }
}

/** The length actually used: whole, 4..256, and 32 for anything that is no number. */
export function tokenLength(prefs: Pick<TokenPrefs, "length">): number {
  const n = Number(prefs.length);
  if (!Number.isFinite(n)) return 32;
  return Math.min(256, Math.max(4, Math.trunc(n)));
}

/** The password sets chosen, in their fixed order, look-alikes removed when asked; empty sets are dropped. */
export function passwordSets(prefs: TokenPrefs): string[] {
  const chosen = (["lower", "upper", "digits", "symbols"] as const).filter((name) => prefs[name]).map((name) => SETS[name]);
  return chosen.map((set) => (prefs.excludeAmbiguous ? set.replace(LOOK_ALIKES, "") : set)).filter((set) => set.length > 0);
}

function pick(alphabet: string, source: RandomSource): string {
  return alphabet[randomInt(alphabet.length, source)];
}

function uuid(source: RandomSource): string {
  if (source === cryptoSource && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const words = new Uint32Array(4);
  source(words);
  const bytes = new Uint8Array(words.buffer);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function generateToken(prefs: TokenPrefs, source: RandomSource = cryptoSource): string {
  const length = tokenLength(prefs);
  switch (prefs.kind) {
    case "uuid":
      return uuid(source);
    case "hex":
      return Array.from({ length }, () => pick(HEX, source)).join("");
    case "base64url":
      return Array.from({ length }, () => pick(BASE64URL, source)).join("");
    default: {
      const sets = passwordSets(prefs);
      if (!sets.length) throw new Error(NO_SET_MESSAGE);
      // One from each set first, so every chosen set shows up when the length allows.
      const chars: string[] = [];
      for (const set of sets) if (chars.length < length) chars.push(pick(set, source));
      const union = sets.join("");
      while (chars.length < length) chars.push(pick(union, source));
      for (let i = chars.length - 1; i > 0; i--) {
        const j = randomInt(i + 1, source);
        [chars[i], chars[j]] = [chars[j], chars[i]];
      }
      return chars.join("");
    }
  }
}

export function tokenEntropyBits(prefs: TokenPrefs): number {
  const length = tokenLength(prefs);
  switch (prefs.kind) {
    case "uuid":
      return 122;
    case "hex":
      return length * 4;
    case "base64url":
      return length * 6;
    default: {
      const n = new Set(passwordSets(prefs).join("")).size;
      return n <= 1 ? 0 : length * Math.log2(n);
    }
  }
}

export type Strength = "weak" | "fair" | "strong" | "excellent";

export function strengthLabel(bits: number): Strength {
  if (bits < 60) return "weak";
  if (bits < 80) return "fair";
  if (bits < 128) return "strong";
  return "excellent";
}

const KIND_KEYS = new Set<string>(TOKEN_KINDS.map((k) => k.key));

/** The stored preferences over the defaults; a stored value of the wrong type keeps the default. */
export function loadTokenPrefs(): TokenPrefs {
  const stored = readSetting("tokenGen");
  const prefs: TokenPrefs = { ...DEFAULT_TOKEN_PREFS };
  if (typeof stored.kind === "string" && KIND_KEYS.has(stored.kind)) prefs.kind = stored.kind as TokenKind;
  // A cleared length field is kept as null: no number, so 32 is used.
  if (typeof stored.length === "number") prefs.length = stored.length;
  else if (stored.length === null) prefs.length = Number.NaN;
  for (const key of ["lower", "upper", "digits", "symbols", "excludeAmbiguous"] as const) {
    if (typeof stored[key] === "boolean") prefs[key] = stored[key] as boolean;
  }
  return prefs;
}

export function saveTokenPrefs(prefs: TokenPrefs): void {
  try {
    writeSetting("tokenGen", { ...prefs, length: Number.isFinite(prefs.length) ? prefs.length : null });
  } catch {
    // A full or locked storage keeps the choice for this session only.
  }
}
