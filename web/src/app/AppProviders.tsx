import type { ReactNode } from "react";
import { DocumentsContext } from "../documents/documentRoad";
import { EditorsContext } from "../editor/editorHandles";
import { WorkspaceContext } from "../tabs/workspaceStore";
import { ActionsContext } from "../ui/actions";
import { StatusContext } from "../ui/status";
import type { WorkspaceServices } from "./services";

/** Puts a window's shared objects where its areas find them. */
export function AppProviders({ services, children }: { services: WorkspaceServices; children: ReactNode }) {
  return (
    <ActionsContext.Provider value={services.actions}>
      <StatusContext.Provider value={services.status}>
        <WorkspaceContext.Provider value={services.store}>
          <EditorsContext.Provider value={services.editors}>
            <DocumentsContext.Provider value={services.road}>{children}</DocumentsContext.Provider>
          </EditorsContext.Provider>
        </WorkspaceContext.Provider>
      </StatusContext.Provider>
    </ActionsContext.Provider>
  );
}
