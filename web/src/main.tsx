import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ErrorBoundary } from "./app/ErrorBoundary";
import { AppRoot } from "./app/AppRoot";
import { MobileApp } from "./mobile/MobileApp";
import { isPhoneLayout } from "./app/platformInfo";
import "./styles/fonts.css";
import "./styles/theme.css";
import "./styles/base.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>{isPhoneLayout() ? <MobileApp /> : <AppRoot />}</ErrorBoundary>
  </StrictMode>,
);
