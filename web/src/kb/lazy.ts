import { createElement } from "react";
import { lazyPane, lazyView } from "../ui/lazyView";

export const KbEntryEditor = lazyView(() => import("./KbEntryEditor").then((m) => m.KbEntryEditor), lazyPane);
export const KnowledgeBaseSidebar = lazyView(
  () => import("./KnowledgeBaseSidebar").then((m) => m.KnowledgeBaseSidebar),
  (p) => createElement("div", { className: "lazy-sidebar", "aria-busy": true, style: { width: p.width } }),
);
// Dialogs and settings pages appear on demand; until their code is in, nothing shows.
export const EntryVersionsDialog = lazyView(() => import("./EntryVersionsDialog").then((m) => m.EntryVersionsDialog));
export const KbSettingsPage = lazyView(() => import("./KbSettingsPage").then((m) => m.KbSettingsPage));
export const KbBackupsCard = lazyView(() => import("./KbBackupsCard").then((m) => m.KbBackupsCard));
