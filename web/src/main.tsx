import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ErrorBoundary } from "./app/ErrorBoundary";
// The workspace root (./app/AppRoot) is built and tested on its own; the
// window keeps the plain frame until the flows that drive it in the real
// window pass.
import { PlaceholderRoot } from "./app/PlaceholderRoot";
import { MobileApp } from "./mobile/MobileApp";
import { isPhoneLayout } from "./app/platformInfo";
import "./styles/fonts.css";
import "./styles/theme.css";
import "./styles/base.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>{isPhoneLayout() ? <MobileApp /> : <PlaceholderRoot />}</ErrorBoundary>
  </StrictMode>,
);
