// One knowledge-base entry: its title, type and tags above the Markdown body.
// The front matter is never shown as text; every change writes the whole file
// text back through onChange. The caller mounts a fresh editor for another
// entry or a reload of this one.

import { useRef, useState, type ReactNode, type Ref } from "react";
import type { EditorView } from "@codemirror/view";
import { NoteEditor, type NoteEditorHandle, type OutlineFeed } from "../editor/NoteEditor";
import type { ActiveFormats } from "../editor/inlineFormat";
import { localTimestamp, parseKbEntry, serializeKbEntry, type KbEntryMeta } from "./kbEntries";

export interface KbEntryEditorProps {
  content: string;
  documentPath: string | null;
  allTags: readonly string[];
  types: readonly { value: string; label: string }[];
  cursorLine?: number | null;
  onChange(text: string): void;
  /** The formatting toolbar over the body, wired by the window to this editor. */
  toolbar?: ReactNode;
  onPaste?: (event: ClipboardEvent, view: EditorView) => boolean;
  registerEditor?: Ref<NoteEditorHandle>;
  outline?: OutlineFeed | null;
  onActiveFormats?: ((formats: ActiveFormats) => void) | null;
}

/** A typed tag as stored: trimmed, runs of commas and blanks made "-", no "-" at the ends. */
export function cleanTag(typed: string): string {
  return typed
    .trim()
    .replace(/[,\s]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

const DEFAULT_TITLE = "Untitled";

export function KbEntryEditor(p: KbEntryEditorProps) {
  const [initial] = useState(() => parseKbEntry(p.content, DEFAULT_TITLE, new Date(), p.documentPath ?? undefined));
  // The default title is a hint, not text: typing into it must not give
  // "UntitledPrinter setup". An emptied field stores the default again.
  const [titleText, setTitleText] = useState(() => (initial.meta.title === DEFAULT_TITLE ? "" : initial.meta.title));
  const meta = useRef<KbEntryMeta>(initial.meta);
  const body = useRef(initial.body);
  const [, setVersion] = useState(0);
  const [tagInput, setTagInput] = useState("");

  const change = (edit: Partial<KbEntryMeta>, newBody?: string) => {
    const next: KbEntryMeta = { ...meta.current, ...edit, updated: localTimestamp(new Date()) };
    if (next.status === "inbox") next.status = "curated";
    meta.current = next;
    if (newBody !== undefined) body.current = newBody;
    setVersion((v) => v + 1);
    p.onChange(serializeKbEntry(next, body.current));
  };

  const addTag = (typed: string) => {
    const tag = cleanTag(typed);
    setTagInput("");
    if (!tag || meta.current.tags.includes(tag)) return;
    change({ tags: [...meta.current.tags, tag] });
  };

  const m = meta.current;
  const typeKnown = p.types.some((t) => t.value === m.type);
  const suggestions = p.allTags.filter((t) => !m.tags.includes(t));
  return (
    <div className="kb-entry-editor" data-testid="kb-entry-editor">
      <input
        className="kb-title"
        placeholder={DEFAULT_TITLE}
        aria-label="Title"
        value={titleText}
        onChange={(e) => {
          setTitleText(e.target.value);
          change({ title: e.target.value || DEFAULT_TITLE });
        }}
      />
      <div className="kb-entry-row">
        <select aria-label="Type" value={typeKnown ? m.type : ""} onChange={(e) => change({ type: e.target.value })}>
          <option value="">Select a type</option>
          {p.types.map((t) => (
            <option key={t.value} value={t.value}>
              {t.label}
            </option>
          ))}
        </select>
        <div className="kb-tag-field">
          {m.tags.map((t) => (
            <span key={t} className="kb-tag">
              {t}
              <button type="button" aria-label={`Remove ${t}`} onClick={() => change({ tags: m.tags.filter((x) => x !== t) })}>
                ×
              </button>
            </span>
          ))}
          <input
            list="kb-tag-suggestions"
            placeholder={m.tags.length ? "" : "Add tags…"}
            aria-label="Add tag"
            value={tagInput}
            onChange={(e) => setTagInput(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" || e.key === ",") {
                e.preventDefault();
                addTag(tagInput);
              } else if (e.key === "Backspace" && tagInput === "" && m.tags.length) {
                e.preventDefault();
                change({ tags: m.tags.slice(0, -1) });
              }
            }}
            onBlur={() => tagInput && addTag(tagInput)}
          />
          <datalist id="kb-tag-suggestions">
            {suggestions.map((t) => (
              <option key={t} value={t} />
            ))}
          </datalist>
        </div>
      </div>
      {p.toolbar}
      <div className="kb-entry-body">
        <NoteEditor
          ref={p.registerEditor}
          content={initial.body}
          onChange={(text) => text !== body.current && change({}, text)}
          cursorLine={p.cursorLine ?? null}
          mode="live"
          documentPath={p.documentPath}
          kind="markdown"
          wrap
          onPaste={p.onPaste}
          outline={p.outline}
          onActiveFormats={p.onActiveFormats}
        />
      </div>
    </div>
  );
}
