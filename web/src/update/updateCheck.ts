// The program updating itself through the framework's signed updater. Only
// builds whose platform has such updates use it: the phone builds update
// through their stores and the Linux builds through their package manager,
// so for them every function here does nothing (or refuses).

import { isDesktopRuntime } from "../platform/core";
import { readSetting, writeSetting } from "../prefs/settingKeys";

export interface UpdateInfo {
  version: string;
  /** The release notes; empty when there are none. */
  notes: string;
  date?: string;
}

const PHONE_AGENT = /android|iphone|ipad|ipod/i;
const DAY_MS = 86_400_000;

/** Where a Linux user gets a new package. */
export const DOWNLOAD_PAGE_URL = "https://velmor.app/download";

/** A Linux desktop: the agent names Linux and is not an Android phone. */
export function agentIsLinux(userAgent: string = navigator.userAgent): boolean {
  return /linux/i.test(userAgent) && !/android/i.test(userAgent);
}

export function updatesSupported(userAgent: string = navigator.userAgent): boolean {
  return isDesktopRuntime() && !PHONE_AGENT.test(userAgent) && !agentIsLinux(userAgent);
}

/** The update on offer, or null. Failures reach the caller. */
export async function checkForUpdate(): Promise<UpdateInfo | null> {
  if (!updatesSupported()) return null;
  const { check } = await import("../platform/updater");
  const update = await check();
  if (!update) return null;
  return { version: update.version, notes: update.body ?? "", ...(update.date ? { date: update.date } : {}) };
}

/** Downloads and installs the update on offer, reporting bytes received and the total when known. */
export async function installUpdate(progress: (received: number, total: number | undefined) => void): Promise<void> {
  if (!updatesSupported()) throw "Updates aren't available on this platform.";
  const { check } = await import("../platform/updater");
  const update = await check();
  if (!update) throw "No update available any more.";
  let received = 0;
  let total: number | undefined;
  await update.downloadAndInstall((event) => {
    if (event.event === "Started") {
      total = event.data?.contentLength;
      progress(0, total);
    } else if (event.event === "Progress") {
      received += event.data?.chunkLength ?? 0;
      progress(received, total);
    } else {
      progress(total ?? received, total);
    }
  });
}

export async function relaunchApp(): Promise<void> {
  const { relaunch } = await import("../platform/process");
  await relaunch();
}

/**
 * The start-up check, at most once a day. The time of the last completed
 * check is stored only when the check answered, so a failed one is tried
 * again at the next start. Gives the update on offer, or null.
 */
export async function autoUpdateCheck(now: () => number = Date.now): Promise<UpdateInfo | null> {
  if (!updatesSupported()) return null;
  try {
    const last = readSetting("updateLastCheck");
    if (Number.isFinite(last) && now() - last < DAY_MS) return null;
    const found = await checkForUpdate();
    writeSetting("updateLastCheck", now());
    return found;
  } catch {
    return null;
  }
}
