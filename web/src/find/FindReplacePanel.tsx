import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { NoteEditorHandle } from "../editor/NoteEditor";
import { NO_COUNT, type SearchCount } from "../editor/editorSearch";
import { Icon } from "../ui/Icon";
import { countLabel } from "./findSeed";
import "./find.css";

export interface FindReplacePanelProps {
  /** The active document's editor; none while the document has no editor yet. */
  editor: NoteEditorHandle | null;
  /** Every change asks the panel to take the seed and focus its find field. */
  focusSignal: number;
  seed: string;
  onClose(): void;
}

/**
 * Find and replace over the active editor. The query lives in the editor
 * (its match marks follow it); the panel only mirrors it and shows the count.
 */
export function FindReplacePanel({ editor, focusSignal, seed, onClose }: FindReplacePanelProps) {
  const [query, setQuery] = useState("");
  const [replace, setReplace] = useState("");
  const [caseSensitive, setCaseSensitive] = useState(false);
  const [wholeWord, setWholeWord] = useState(false);
  const [regexp, setRegexp] = useState(false);
  const [count, setCount] = useState<SearchCount>(NO_COUNT);
  const [confirming, setConfirming] = useState(false);
  const findInput = useRef<HTMLInputElement>(null);
  const seedRef = useRef(seed);
  seedRef.current = seed;

  useEffect(() => {
    setConfirming(false);
    setCount(editor ? editor.search.setQuery({ query, replace, caseSensitive, regexp, wholeWord }) : NO_COUNT);
  }, [editor, query, replace, caseSensitive, wholeWord, regexp]);

  // An editor the panel leaves (another tab, or the panel going away) keeps no match marks.
  useEffect(() => () => void editor?.search.clear(), [editor]);

  // The field is focused and selected once it shows the seed, which may take a render.
  const selectPending = useRef<{ text: string | null } | null>(null);
  useEffect(() => {
    const seedText = seedRef.current;
    selectPending.current = { text: seedText || null };
    if (seedText) setQuery(seedText);
  }, [focusSignal]);
  useEffect(() => {
    const input = findInput.current;
    const pending = selectPending.current;
    if (!pending || !input || (pending.text !== null && input.value !== pending.text)) return;
    selectPending.current = null;
    input.focus();
    input.select();
  });

  const close = () => {
    editor?.search.clear();
    onClose();
  };

  const onPanelKey = (event: KeyboardEvent) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    event.stopPropagation();
    if (confirming) setConfirming(false);
    else close();
  };

  const next = () => editor && setCount(editor.search.findNext());
  const prev = () => editor && setCount(editor.search.findPrev());
  const replaceNext = () => editor && setCount(editor.search.replaceNext());
  const askReplaceAll = () => {
    if (!editor || count.total === 0) return;
    setConfirming(true);
  };
  const replaceAll = () => {
    if (editor) setCount(editor.search.replaceAll());
    setConfirming(false);
  };

  const label = countLabel(query, count);
  const removing = replace === "";

  return (
    <div className="velmor-find" role="dialog" aria-label="Find and replace" onKeyDown={onPanelKey}>
      <div className="velmor-find-head">
        <Icon name="search" />
        <span className="velmor-find-title">Find &amp; replace</span>
        <button type="button" className="velmor-find-close" title="Close (Esc)" aria-label="Close" onClick={close}>
          <Icon name="x" />
        </button>
      </div>
      <div className="velmor-find-row">
        <label htmlFor="jf-find-input">Find</label>
        <input
          id="jf-find-input"
          ref={findInput}
          value={query}
          spellCheck={false}
          autoComplete="off"
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter") return;
            e.preventDefault();
            if (e.shiftKey) prev();
            else next();
          }}
        />
        <span className={`velmor-find-count${query && count.total === 0 ? " none" : ""}`} data-testid="find-count">
          {label}
        </span>
        <button type="button" title="Previous (Shift+Enter)" aria-label="Previous match" onClick={prev}>
          <Icon name="chevron-up" />
        </button>
        <button type="button" title="Next (Enter)" aria-label="Next match" onClick={next}>
          <Icon name="chevron-down" />
        </button>
      </div>
      <div className="velmor-find-row">
        <label htmlFor="jf-replace-input">Replace</label>
        <input
          id="jf-replace-input"
          value={replace}
          spellCheck={false}
          autoComplete="off"
          onChange={(e) => setReplace(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter") return;
            e.preventDefault();
            replaceNext();
          }}
        />
        <button type="button" onClick={replaceNext}>
          Replace
        </button>
        <button type="button" className="primary" onClick={askReplaceAll}>
          Replace all
        </button>
      </div>
      <div className="velmor-find-foot">
        <label>
          <input type="checkbox" checked={caseSensitive} onChange={(e) => setCaseSensitive(e.target.checked)} /> Match case
        </label>
        <label>
          <input type="checkbox" checked={wholeWord} onChange={(e) => setWholeWord(e.target.checked)} /> Whole word
        </label>
        <label>
          <input type="checkbox" checked={regexp} onChange={(e) => setRegexp(e.target.checked)} /> Regex
        </label>
        <span className="velmor-find-hint">Enter next · Esc close</span>
      </div>
      {confirming && (
        <div className="velmor-find-confirm" data-testid="find-confirm">
          <Icon name="alert-triangle" />
          <p>
            {removing ? (
              <>
                Remove all <b>{count.total}</b> matches?
              </>
            ) : (
              <>
                Replace all <b>{count.total}</b> matches with “{replace}”?
              </>
            )}
          </p>
          <button type="button" onClick={() => setConfirming(false)}>
            Cancel
          </button>
          <button type="button" className="primary" onClick={replaceAll}>
            {removing ? "Remove" : "Replace"} {count.total}
          </button>
        </div>
      )}
    </div>
  );
}
