// Whether this build carries the diagram editor, and where its files are served.

import { call } from "./commands";
import { isDesktopRuntime } from "./core";

/** The root of the diagram editor's private scheme, without a trailing "/". */
export const DIAGRAM_EDITOR_BASE = "velmor-diagram://localhost";

let available: Promise<boolean> | undefined;

/** Asked once per page; false without the core or on any failure. */
export function diagramEditorAvailable(): Promise<boolean> {
  if (!available) {
    available = isDesktopRuntime()
      ? call("diagram_editor_available").then(
          (answer) => answer === true,
          () => false,
        )
      : Promise.resolve(false);
  }
  return available;
}

/** Forgets the cached answer; only tests start a "new page". */
export function resetDiagramEditorForTests(): void {
  available = undefined;
}
