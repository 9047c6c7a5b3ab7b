// Which tip, if any, the window shows by itself at start: the welcome tip on
// a new installation, a what's-new tip after an update that has one.

import { SETTINGS_PREFIX } from "../prefs/settingsStore";
import { readSetting, writeSetting } from "../prefs/settingKeys";

/** Application version -> the tip that version shows to users who update to it. */
export type WhatsNew = Readonly<Record<string, string>>;

export const WHATS_NEW: WhatsNew = Object.freeze({});

const TIPS_FAMILY = SETTINGS_PREFIX + "tips.";

/**
 * Whether the program ran before in this profile: any "velmor." key outside
 * the tips' own. It has to be asked before the root writes its settings
 * back at start, or every new user would look like an existing one.
 */
export function isExistingUser(storage: Pick<Storage, "length" | "key"> | null | undefined): boolean {
  try {
    if (!storage) return false;
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      if (key && key.startsWith(SETTINGS_PREFIX) && !key.startsWith(TIPS_FAMILY)) return true;
    }
    return false;
  } catch {
    return false;
  }
}

/** The profile's storage, or null where it cannot even be reached. */
export function profileStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/**
 * Orders two versions part by part ("1.10.0" is above "1.9.9"); a part that
 * is not a whole number counts 0, and missing parts count 0 ("1.2" = "1.2.0").
 */
export function compareVersions(a: string, b: string): number {
  const pa = a.split(".");
  const pb = b.split(".");
  const part = (parts: string[], i: number) => {
    const text = parts[i] ?? "";
    return /^\d+$/.test(text.trim()) ? Number(text.trim()) : 0;
  };
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = part(pa, i) - part(pb, i);
    if (d) return d < 0 ? -1 : 1;
  }
  return 0;
}

/** The newest what's-new entry above `previous` and at most `current` whose tip exists. */
function whatsNewBetween(previous: string, current: string, table: WhatsNew, tipIds: readonly string[]): string | null {
  let best: string | null = null;
  for (const version of Object.keys(table)) {
    if (compareVersions(version, previous) <= 0 || compareVersions(version, current) > 0) continue;
    if (best === null || compareVersions(version, best) > 0) best = version;
  }
  if (best === null) return null;
  const id = table[best];
  return tipIds.includes(id) ? id : null;
}

export interface TipsContext {
  existingUser: boolean;
  tipIds: readonly string[];
  table?: WhatsNew;
}

/**
 * The tip to show for this start, or null; records `version` as seen either
 * way, so the same version never shows a tip twice.
 */
export function tipsToShow(version: string, { existingUser, tipIds, table = WHATS_NEW }: TipsContext): string | null {
  const previous = readSetting("tipsLastVersion");
  writeSetting("tipsLastVersion", version);
  if (previous === version) return null;
  if (previous) return whatsNewBetween(previous, version, table, tipIds);
  return existingUser ? whatsNewBetween("0", version, table, tipIds) : "welcome";
}
