// Imported first by main.tsx: the session is asked for before the rest of the
// page's code is evaluated, so its answer is usually in by the time React
// first renders, and the root can start with the session's tabs.
import { isPhoneLayout } from "../platform/platformInfo";
import { loadSession, type SessionDocument } from "../tabs/session";

/** The session as read at start; null when there is none, and on a phone, whose view keeps no tabs. */
export const sessionAtStart: Promise<SessionDocument | null> = isPhoneLayout() ? Promise.resolve(null) : loadSession();
