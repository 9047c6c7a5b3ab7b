// What the root shows on its first render. Given the session read before it
// (earlySession.ts), the first render holds the session's tabs and its active
// editor, and no editor is built for a stand-in buffer only to be thrown away.
import { sessionStart, type SessionDocument } from "../tabs/session";
import { makeTab, type Tab, type Vault } from "../tabs/tab";

export interface FirstScreen {
  tabs: Tab[];
  activeTabId: string;
  vaults: Vault[];
  activeVaultId: string | null;
  recentFiles: string[];
  untitledCounter: number;
}

/** The root's starting state: the session's, else one new buffer; a session without tabs keeps the new buffer. */
export function firstScreen(session: SessionDocument | null | undefined): FirstScreen {
  const start = session ? sessionStart(session) : null;
  const tabs = start?.tabs ?? [makeTab()];
  const active = start?.tabs && start.activeTabId !== null ? start.activeTabId : tabs[0].id;
  return {
    tabs,
    activeTabId: active,
    vaults: start?.vaults ?? [],
    activeVaultId: start?.activeVaultId ?? null,
    recentFiles: start?.recentFiles ?? [],
    untitledCounter: start?.untitledCounter ?? 1,
  };
}
