// Imported first by main.tsx: the session is asked for before the rest of the
// page's code is evaluated, so its answer is usually in by the time React
// first renders, and the root can start with the session's tabs. The page's
// own first script (public/session-start.js) has mostly asked already, before
// this module was even fetched; its answer is taken from there.
import { isPhoneLayout } from "../platform/platformInfo";
import { markStart } from "../platform/startMarks";
import { loadStartingSession, type StartingSession } from "../tabs/session";

declare global {
  interface Window {
    /** The core's answer to the first-screen request, asked by the page's first script. */
    __velmorSessionStart?: Promise<string | null>;
  }
}

/** The first-screen request the page's first script sent, taken once. */
function askedBefore(): Promise<string | null> | undefined {
  const asked = window.__velmorSessionStart;
  delete window.__velmorSessionStart;
  return asked;
}

/** The session as the first screen takes it; none on a phone, whose view keeps no tabs. */
export const sessionAtStart: Promise<StartingSession> = (isPhoneLayout() ? Promise.resolve({ doc: null, partial: false }) : loadStartingSession(askedBefore())).then((s) => {
  markStart("session-in");
  return s;
});
