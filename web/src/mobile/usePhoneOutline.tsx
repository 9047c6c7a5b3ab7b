// The open document's outline on the phone: a bottom sheet on a phone, the
// desktop's panel on a tablet (docked beside the text only when the text
// keeps room to be read). Choosing a heading scrolls there without taking
// the focus, so no keyboard opens over the text.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import type { NoteEditorHandle, OutlineFeed } from "../editor/NoteEditor";
import { FollowingOutline } from "../outline/OutlinePanel";
import { useOutlineState } from "../outline/useOutline";
import { readSetting, writeSetting } from "../prefs/settingKeys";
import "./mobileDocTools.css";

export const OUTLINE_WIDTH = 290;
/** The least width the text keeps beside a docked outline. */
export const DOCKED_TEXT_MIN = 560;
/** How far the sheet's handle is dragged down before the sheet lets go. */
export const SHEET_CLOSE_DRAG = 80;

export interface PhoneOutlineInput {
  /** The open document's identity (its path, or a new entry's session); null with none open. */
  docKey: string | null;
  /** Whether the open document has headings to list (Markdown, not a plan). */
  available: boolean;
  tablet: boolean;
  editor(): NoteEditorHandle | null;
}

export interface PhoneOutline {
  shown: boolean;
  toggle(): void;
  /** What the shown document's editor reports its headings to. */
  feed: OutlineFeed | null;
  /** Laid beside the document body while docked. */
  docked: ReactNode;
  /** The sheet, or the floating panel, laid over the document. */
  over: ReactNode;
  /** Measures the document body, which decides whether a pinned outline can dock. */
  bodyRef(el: HTMLElement | null): void;
}

export function usePhoneOutline({ docKey, available, tablet, editor }: PhoneOutlineInput): PhoneOutline {
  const outline = useOutlineState();
  const [open, setOpen] = useState(false);
  const [pinned, setPinned] = useState(() => readSetting("outlinePinned"));
  const [depth, setDepth] = useState(() => readSetting("outlineDepth"));
  const [folded, setFolded] = useState<ReadonlyMap<string, ReadonlySet<string>>>(new Map());
  const [bodyWidth, setBodyWidth] = useState(0);
  const editorRef = useRef(editor);
  editorRef.current = editor;

  const dockable = tablet && bodyWidth >= OUTLINE_WIDTH + DOCKED_TEXT_MIN;
  const shown = open && available && docKey !== null;
  const docked = shown && pinned && dockable;
  const asSheet = !tablet || (pinned && !dockable);

  const staysOpen = useRef(false);
  staysOpen.current = pinned && dockable;
  // An outline lying over the text belongs to the document it was opened over.
  useEffect(() => {
    if (!staysOpen.current) setOpen(false);
  }, [docKey]);
  // Before the editor's own effects, which report the new document's headings.
  useLayoutEffect(() => outline.resetOn(docKey ?? ""), [docKey]);

  const observer = useRef<ResizeObserver | null>(null);
  const bodyRef = useCallback((el: HTMLElement | null) => {
    observer.current?.disconnect();
    observer.current = null;
    if (!el) return;
    setBodyWidth(el.getBoundingClientRect().width);
    if (typeof ResizeObserver !== "function") return;
    observer.current = new ResizeObserver(() => setBodyWidth(el.getBoundingClientRect().width));
    observer.current.observe(el);
  }, []);

  const toggle = useCallback(() => {
    if (!available) return;
    setOpen((was) => {
      if (!was) outline.releaseHold();
      return !was;
    });
  }, [available, outline]);

  const close = useCallback(() => setOpen(false), []);

  const jump = (index: number) => {
    const heading = outline.headingsRef.current[index];
    const handle = editorRef.current();
    if (heading?.line !== undefined && handle) handle.scrollToLine(heading.line, { flash: true, focus: false });
    outline.holdAt(index);
    if (!docked) setOpen(false);
  };

  const panel = (variant: "panel" | "sheet") =>
    docKey === null ? null : (
      <FollowingOutline
        key={`${variant}:${pinned}`}
        variant={variant}
        outline={outline}
        depth={depth}
        onDepth={(d) => {
          setDepth(d);
          writeSetting("outlineDepth", d);
        }}
        pinned={pinned}
        canPin={tablet}
        onTogglePin={() =>
          setPinned((p) => {
            writeSetting("outlinePinned", !p);
            return !p;
          })
        }
        onClose={close}
        onJump={jump}
        folded={folded.get(docKey) ?? new Set<string>()}
        onFolded={(next) => setFolded((m) => new Map(m).set(docKey, next))}
        width={OUTLINE_WIDTH}
      />
    );

  return {
    shown,
    toggle,
    feed: shown ? outline.editorFeed : null,
    docked: docked ? panel("panel") : null,
    over: !shown || docked ? null : asSheet ? <OutlineSheet onClose={close}>{panel("sheet")}</OutlineSheet> : panel("panel"),
    bodyRef,
  };
}

/** A sheet from the bottom edge: a tap beside it or a drag of its handle far enough down closes it. */
function OutlineSheet({ onClose, children }: { onClose(): void; children: ReactNode }) {
  const [drag, setDrag] = useState(0);
  const start = useRef<number | null>(null);
  const down = (e: ReactPointerEvent<HTMLDivElement>) => {
    start.current = e.clientY;
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (start.current !== null) setDrag(Math.max(0, e.clientY - start.current));
  };
  const up = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (start.current === null) return;
    const moved = e.clientY - start.current;
    start.current = null;
    setDrag(0);
    if (moved > SHEET_CLOSE_DRAG) onClose();
  };
  const cancel = () => {
    start.current = null;
    setDrag(0);
  };
  return (
    <div className="mobile-outline-backdrop" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="mobile-outline-sheet" style={drag ? { transform: `translateY(${drag}px)` } : undefined}>
        <div className="mobile-sheet-handle" aria-hidden="true" onPointerDown={down} onPointerMove={move} onPointerUp={up} onPointerCancel={cancel}>
          <span />
        </div>
        {children}
      </div>
    </div>
  );
}
