// The pages of the settings dialog, as a list the root (or a feature built
// later) can extend: a page replaced with `withPage` takes the place, and the
// category, of the one it replaces.

import type { ReactNode } from "react";
import type { CaptureSettings } from "../prefs/captureSettings";
import type { FontStack, ThemeName } from "../prefs/settingKeys";
import type { ExportStyleDraft } from "./exportDraft";
import type { ShortcutFailure } from "./shortcutFailure";
import { CapturePage } from "./pages/CapturePage";
import { AppearancePage } from "./pages/AppearancePage";
import { PastePage } from "./pages/PastePage";
import { LinksPage } from "./pages/LinksPage";
import { PluginsPage } from "./pages/PluginsPage";
import { PlaceholderPage } from "./pages/PlaceholderPage";
import { PlanPage } from "./pages/PlanPage";

export const SETTINGS_CATEGORIES = [
  { id: "capture", label: "Quick Capture" },
  { id: "appearance", label: "Appearance" },
  { id: "paste", label: "Paste" },
  { id: "url", label: "Links from apps" },
  { id: "export", label: "Export" },
  { id: "plugins", label: "Plugins" },
  { id: "sync", label: "Sync" },
  { id: "backup", label: "Backup & Restore" },
] as const;

export type SettingsCategory = (typeof SETTINGS_CATEGORIES)[number]["id"];

/** What every page is given by the dialog frame. */
export interface SettingsPageContext {
  settings: CaptureSettings;
  /** Stores a copy of the record with one field changed. */
  change<K extends keyof CaptureSettings>(field: K, value: CaptureSettings[K]): void;
  failed: readonly ShortcutFailure[];
  theme: ThemeName;
  onThemeChange(theme: ThemeName): void;
  fontStack: FontStack;
  onFontStackChange(stack: FontStack): void;
  /** Switches page directly, without the leave guard (links inside pages). */
  goTo(page: string): void;
  /** The export-style draft, stored only by `saveDraft`. */
  draft: ExportStyleDraft;
  editDraft(fields: Partial<ExportStyleDraft>): void;
  draftDirty: boolean;
  saveDraft(): void;
  cancelDraft(): void;
  resetDraft(): void;
  /** Why the keyring did not take or give the automatic-backup password; null when it answered. */
  passwordProblem?: string | null;
}

export interface SettingsPage {
  id: string;
  /** The category highlighted while the page shows (kb and plan sit under Plugins). */
  category: SettingsCategory;
  render(ctx: SettingsPageContext): ReactNode;
}

export function defaultSettingsPages(): SettingsPage[] {
  return [
    { id: "capture", category: "capture", render: (ctx) => <CapturePage ctx={ctx} /> },
    { id: "appearance", category: "appearance", render: (ctx) => <AppearancePage ctx={ctx} /> },
    { id: "paste", category: "paste", render: (ctx) => <PastePage ctx={ctx} /> },
    { id: "url", category: "url", render: (ctx) => <LinksPage ctx={ctx} /> },
    { id: "export", category: "export", render: () => <PlaceholderPage title="Export" line="This build cannot export yet: PDF and Word export come in a later version." /> },
    { id: "plugins", category: "plugins", render: (ctx) => <PluginsPage ctx={ctx} /> },
    { id: "sync", category: "sync", render: () => <PlaceholderPage title="Sync" line="This build does not include Sync yet." /> },
    { id: "backup", category: "backup", render: () => <PlaceholderPage title="Backup & Restore" line="This build does not include Backup & Restore yet." /> },
    { id: "kb", category: "plugins", render: () => <PlaceholderPage title="Knowledge Base" line="This build does not include the Knowledge Base yet." /> },
    { id: "plan", category: "plugins", render: (ctx) => <PlanPage ctx={ctx} /> },
  ];
}

/** The list with `page` in place of the page of the same id (or added at the end). */
export function withPage(pages: readonly SettingsPage[], page: SettingsPage): SettingsPage[] {
  return pages.some((p) => p.id === page.id) ? pages.map((p) => (p.id === page.id ? page : p)) : [...pages, page];
}
