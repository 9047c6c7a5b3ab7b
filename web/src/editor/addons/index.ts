// The program's own extensions of the editor, installed in every editor.

import type { Extension } from "@codemirror/state";
import { columnSelection } from "./columnSelection";
import { dataUriWidget } from "./dataUriWidget";
import { editorZoom } from "./editorZoom";
import { inlineCodeSelection } from "./inlineCodeSelection";
import { searchMatchHighlight } from "./searchMatches";

export { markdownFoldGutter } from "./foldGutter";
export { fixListNumbering, repairListNumbering } from "./listRepair";

export function editorAddons(): Extension {
  return [columnSelection(), editorZoom(), dataUriWidget(), searchMatchHighlight(), inlineCodeSelection()];
}
