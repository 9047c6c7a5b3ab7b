// Imported first by main.tsx: the session is asked for before the rest of the
// page's code is evaluated, so its answer is usually in by the time React
// first renders, and the root can start with the session's tabs.
import { isPhoneLayout } from "../platform/platformInfo";
import { loadStartingSession, type StartingSession } from "../tabs/session";

/** The session as the first screen takes it; none on a phone, whose view keeps no tabs. */
export const sessionAtStart: Promise<StartingSession> = isPhoneLayout() ? Promise.resolve({ doc: null, partial: false }) : loadStartingSession();
