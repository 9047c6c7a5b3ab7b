// The Google commands as the screens use them. A question whose answer is a
// flag never fails: outside the desktop shell, or with a core that cannot
// tell, it reads as false and the screens simply offer nothing.

import { call } from "../platform/commands";
import { clearCachedAccount } from "./googleAccount";

export async function isGoogleConfigured(): Promise<boolean> {
  try {
    return (await call("google_configured")) === true;
  } catch {
    return false;
  }
}

export async function isGoogleConnected(): Promise<boolean> {
  try {
    return (await call("google_status")) === true;
  } catch {
    return false;
  }
}

/** Resolves once the sign-in in the browser has finished; rejects with the core's message. */
export async function connectGoogle(): Promise<void> {
  await call("google_connect");
}

/** Ends a waiting sign-in; the pending connectGoogle then rejects with "Sign-in cancelled.". */
export async function cancelGoogleConnect(): Promise<void> {
  await call("google_cancel_connect");
}

/** Resolves once the phone's consent page was opened. */
export async function connectGoogleIos(): Promise<void> {
  await call("google_ios_connect");
}

/** The cached account goes only once the core has forgotten the connection. */
export async function disconnectGoogle(): Promise<void> {
  await call("google_disconnect");
  clearCachedAccount();
}
