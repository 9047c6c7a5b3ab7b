import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ErrorBoundary } from "./app/ErrorBoundary";
import { AppRoot } from "./app/AppRoot";
import { MobileApp } from "./mobile/MobileApp";
import { isPhoneLayout } from "./app/platformInfo";
import { isExistingUser, profileStorage } from "./tips/tipsSchedule";
import "./styles/fonts.css";
import "./styles/theme.css";
import "./styles/base.css";

// Asked before the root mounts: the root writes its settings back at start,
// after which every profile would look like one that ran before.
const existingUser = isExistingUser(profileStorage());

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>{isPhoneLayout() ? <MobileApp /> : <AppRoot existingUser={existingUser} />}</ErrorBoundary>
  </StrictMode>,
);
