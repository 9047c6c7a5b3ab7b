// The window's action registry as the editor's widgets reach it: the picture
// and diagram viewers they open claim the window's keys while open.

import { Facet } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import type { ViewerKeys } from "../viewer/mediaViewer";

export const windowKeys = Facet.define<ViewerKeys | null, ViewerKeys | null>({
  combine: (values) => values.find((v) => v !== null) ?? null,
});

export function windowKeysOf(view: EditorView): ViewerKeys | null {
  return view.state.facet(windowKeys);
}
