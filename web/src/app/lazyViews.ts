// The views the first screen never shows, each in a chunk of its own: the
// first paint then waits only for the frame and the editor, and a view's code
// is fetched the first time it is rendered. Each export takes the same props
// as the component it stands for, so a module switches by its import line.
import { Suspense, createElement, lazy, type ComponentType, type ReactNode } from "react";
import "./lazyViews.css";

/**
 * A component whose code loads on first render, inside its own Suspense
 * boundary: nothing above it waits, and `fallback` holds its place meanwhile.
 */
export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>, fallback: (props: P) => ReactNode = () => null): ComponentType<P> {
  const Loaded = lazy(async () => ({ default: await load() }));
  function LazyView(props: P) {
    return createElement(Suspense, { fallback: fallback(props) }, createElement(Loaded as ComponentType<P>, props));
  }
  return LazyView;
}

// A pane fills the editor's place while its code arrives, so the frame around it does not move.
const pane = () => createElement("div", { className: "lazy-pane", "aria-busy": true });

export const EmailView = lazyView(() => import("../email/EmailView").then((m) => m.EmailView), pane);
export const ProjectPlan = lazyView(() => import("../plan/ProjectPlan").then((m) => m.ProjectPlan), pane);
export const KbEntryEditor = lazyView(() => import("../kb/KbEntryEditor").then((m) => m.KbEntryEditor), pane);
export const KnowledgeBaseSidebar = lazyView(
  () => import("../kb/KnowledgeBaseSidebar").then((m) => m.KnowledgeBaseSidebar),
  (p) => createElement("div", { className: "lazy-sidebar", "aria-busy": true, style: { width: p.width } }),
);

// Dialogs and settings pages appear on demand; until their code is in, nothing shows.
export const EntryVersionsDialog = lazyView(() => import("../kb/EntryVersionsDialog").then((m) => m.EntryVersionsDialog));
export const SettingsDialog = lazyView(() => import("../settings/SettingsDialog").then((m) => m.SettingsDialog));
export const TipsDialog = lazyView(() => import("../tips/TipsDialog").then((m) => m.TipsDialog));
export const QrDialog = lazyView(() => import("../qr/QrDialog").then((m) => m.QrDialog));
export const InsertImageDialog = lazyView(() => import("../pictures/InsertImageDialog").then((m) => m.InsertImageDialog));
export const SyncPage = lazyView(() => import("../sync/SyncPage").then((m) => m.SyncPage));
export const KbSyncCard = lazyView(() => import("../sync/SyncPage").then((m) => m.KbSyncCard));
export const KbSettingsPage = lazyView(() => import("../kb/KbSettingsPage").then((m) => m.KbSettingsPage));

