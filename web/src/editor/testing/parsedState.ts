// A state whose syntax tree covers the whole document, for tests that read
// the tree through the state (folding, marks, formatting).

import { ensureSyntaxTree } from "@codemirror/language";
import { EditorState, type EditorStateConfig } from "@codemirror/state";

/**
 * A new state gets the tree its first 20 ms of parsing reached, which a
 * loaded machine can cut short; parsing on afterwards leaves that tree in
 * place until the next transaction, so one empty transaction takes it in.
 */
export function parsedState(config: EditorStateConfig): EditorState {
  const state = EditorState.create(config);
  if (!ensureSyntaxTree(state, state.doc.length, 10_000)) throw new Error("the document did not parse");
  return state.update({}).state;
}
