// The connected account, kept so the screens can name it at once the next
// time instead of waiting for Google.

import { call, type GoogleAccount } from "../platform/commands";
import { clearSetting, readSetting, writeSetting } from "../prefs/settingKeys";

export type { GoogleAccount };

function asAccount(value: unknown): GoogleAccount | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const v = value as { email?: unknown; name?: unknown };
  if (typeof v.email !== "string") return null;
  return { email: v.email, name: typeof v.name === "string" ? v.name : "" };
}

export function readCachedAccount(): GoogleAccount | null {
  try {
    return asAccount(readSetting("syncGoogleAccount"));
  } catch {
    return null;
  }
}

export function clearCachedAccount(): void {
  try {
    clearSetting("syncGoogleAccount");
  } catch {
    // ignored: the next read copes with whatever is left
  }
}

/**
 * The account Google names now, cached; null when that fails or names no
 * address, which leaves the cache as it was.
 */
export async function fetchGoogleAccount(): Promise<GoogleAccount | null> {
  try {
    const reply = await call("google_account");
    const account = asAccount(reply);
    if (!account || !account.email) return null;
    try {
      writeSetting("syncGoogleAccount", { ...(reply as unknown as Record<string, string>) });
    } catch {
      // a full storage only loses the cache
    }
    return account;
  } catch {
    return null;
  }
}
