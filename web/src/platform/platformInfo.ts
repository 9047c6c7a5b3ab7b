// Which layout the page shows and which platform the core runs on.

import { invoke } from "./core";

export type AppPlatform = "desktop" | "ios" | "android";

const PHONE_AGENT = /iphone|ipad|ipod|android/i;

/**
 * The root choice as a pure rule: an explicit "true"/"false" in
 * "velmor.forceMobile" wins; anything else (absent, "TRUE", "1") leaves the
 * decision to the user agent.
 */
export function choosePhoneLayout(forceMobile: string | null, userAgent: string): boolean {
  if (forceMobile === "true") return true;
  if (forceMobile === "false") return false;
  return PHONE_AGENT.test(userAgent);
}

function readForceMobile(): string | null {
  try {
    return window.localStorage.getItem("velmor.forceMobile");
  } catch {
    return null;
  }
}

let phoneLayout: boolean | undefined;

/** The root choice, made once per page load; changing the key takes effect on the next load. */
export function isPhoneLayout(): boolean {
  if (phoneLayout === undefined) {
    phoneLayout = choosePhoneLayout(readForceMobile(), navigator.userAgent);
  }
  return phoneLayout;
}

/**
 * Whether the user agent names a Mac, which picks the "⌘⇧" shortcut labels.
 * The Linux web view's agent carries "AppleWebKit" and "Safari" but never
 * "Mac", so it takes the "Ctrl+Shift+" branch.
 */
export function userAgentNamesMac(userAgent: string = navigator.userAgent): boolean {
  return /mac/i.test(userAgent);
}

let platformAnswer: Promise<AppPlatform> | undefined;

/** Asks the core once per page; any other answer, or any failure, counts as "desktop". */
export function appPlatform(): Promise<AppPlatform> {
  if (!platformAnswer) {
    platformAnswer = invoke<unknown>("app_platform").then(
        (answer): AppPlatform => (answer === "ios" || answer === "android" ? answer : "desktop"),
        (): AppPlatform => "desktop",
      );
  }
  return platformAnswer;
}

/** Forgets the cached answers; only tests start a "new page". */
export function resetPlatformInfoForTests(): void {
  phoneLayout = undefined;
  platformAnswer = undefined;
}
