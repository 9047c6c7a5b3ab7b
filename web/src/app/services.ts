// The objects a window's areas share, made once per root: the workspace
// store, the status line, the editors, the action registry and the document
// road. Areas reach them through context (AppProviders).

import { DocumentRoad } from "../documents/documentRoad";
import { EditorHandles } from "../editor/editorHandles";
import type { SessionDocument } from "../tabs/session";
import { WorkspaceStore, initialWorkspace } from "../tabs/workspaceStore";
import { createActionRegistry, type ActionRegistry } from "../ui/actions";
import { StatusLine } from "../ui/status";
import { firstScreen } from "./firstScreen";

export interface WorkspaceServices {
  store: WorkspaceStore;
  status: StatusLine;
  editors: EditorHandles;
  actions: ActionRegistry;
  road: DocumentRoad;
  /** Set by the pictures area once it is mounted: the web pictures a tab's first save fetches. */
  pendingWeb: { for: ((tabId: string, firstSave: boolean) => ReadonlySet<string>) | null };
}

/** `actions`: the registry of a window that already has one (a test's), else a new one. */
export function createWorkspaceServices(session: SessionDocument | null | undefined, actions: ActionRegistry = createActionRegistry()): WorkspaceServices {
  const store = new WorkspaceStore(initialWorkspace(firstScreen(session)));
  const status = new StatusLine();
  const editors = new EditorHandles();
  const pendingWeb: WorkspaceServices["pendingWeb"] = { for: null };
  const road = new DocumentRoad({
    store,
    editors,
    setStatus: status.set,
    pendingWebFor: (tabId, firstSave) => pendingWeb.for?.(tabId, firstSave) ?? new Set(),
    writeDiagram: (path, xml) => import("../diagrams/diagramFile").then((m) => m.writeDiagramXml(path, xml)),
  });
  return { store, status, editors, actions, road, pendingWeb };
}
