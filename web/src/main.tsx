import "./app/startMark";
// First, so the session is asked for before the rest of the code is evaluated.
import { sessionAtStart } from "./app/earlySession";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ErrorBoundary } from "./app/ErrorBoundary";
import { AppRoot } from "./app/AppRoot";
import { MobileApp } from "./mobile/MobileApp";
import { isPhoneLayout } from "./platform/platformInfo";
import { isExistingUser, profileStorage } from "./tips/tipsSchedule";
import { markStart } from "./platform/startMarks";
import "./styles/fonts.css";
import "./styles/theme.css";
import "./styles/base.css";

// Asked before the root mounts: the root writes its settings back at start,
// after which every profile would look like one that ran before.
const existingUser = isExistingUser(profileStorage());
markStart("page-code-evaluated");

// The root waits for the session's first screen (asked for long before this
// line runs), so its first render already shows the active tab.
void sessionAtStart.then(({ doc, partial }) =>
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <ErrorBoundary>{isPhoneLayout() ? <MobileApp /> : <AppRoot existingUser={existingUser} session={doc} partialSession={partial} />}</ErrorBoundary>
    </StrictMode>,
  ),
);
