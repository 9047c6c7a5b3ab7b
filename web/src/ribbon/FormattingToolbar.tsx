import { useCallback, useState, type ReactNode } from "react";
import {
  IconArrowBackUp,
  IconArrowForwardUp,
  IconBold,
  IconBraces,
  IconChevronDown,
  IconCode,
  IconCornerDownLeft,
  IconH1,
  IconH2,
  IconH3,
  IconH4,
  IconH5,
  IconH6,
  IconHeading,
  IconHighlight,
  IconItalic,
  IconLink,
  IconList,
  IconListCheck,
  IconListNumbers,
  IconListTree,
  IconMinus,
  IconPhoto,
  IconPilcrow,
  IconQrcode,
  IconQuote,
  IconSitemap,
  IconSortAscendingNumbers,
  IconStrikethrough,
  IconTable,
  type Icon,
} from "@tabler/icons-react";
import type { FormatCommand } from "../editor/NoteEditor";
import type { ActiveFormats } from "../editor/inlineFormat";
import { TokenGenerator } from "../generators/TokenGenerator";
import { useDismiss } from "../ui/useDismiss";
import { controlEnabled, controlTitle, headingTriggerLabel, type ToolbarControl } from "./toolbarModel";
import "./ribbon.css";
import { useInsideWindow } from "../ui/insideWindow";

export interface OutlineToggle {
  open: boolean;
  onToggle(): void;
  shortcut: string;
  disabledTitle?: string | null;
}

export interface FormattingToolbarProps {
  onFormat(format: FormatCommand): void;
  onUndo(): void;
  onRedo(): void;
  leading?: ReactNode;
  onInsertImage?: () => void;
  onInsertToken?: (text: string) => void;
  onInsertQr?: () => void;
  onInsertDiagram?: () => void;
  outline?: OutlineToggle;
  inTableCell?: boolean;
  onCellLineBreak?: () => void;
  active?: ActiveFormats;
}

const ICON = { size: 17, stroke: 2 } as const;
const keepFocus = (e: { preventDefault(): void }) => e.preventDefault();

type Entry = [format: FormatCommand, title: string, icon: Icon];

const INLINE: Entry[] = [
  ["bold", "Bold (Ctrl+B)", IconBold],
  ["italic", "Italic (Ctrl+I)", IconItalic],
  ["strike", "Strikethrough", IconStrikethrough],
  ["highlight", "Highlight", IconHighlight],
  ["inlineCode", "Inline code", IconCode],
];
const BLOCK: Entry[] = [
  ["bulletList", "Bullet list", IconList],
  ["numberedList", "Numbered list", IconListNumbers],
  ["taskList", "Task list", IconListCheck],
  ["blockquote", "Quote", IconQuote],
  ["fixNumbering", "Fix list numbering (whole file)", IconSortAscendingNumbers],
];
const INSERT_BEFORE_IMAGE: Entry[] = [["link", "Link", IconLink]];
const INSERT_AFTER_IMAGE: Entry[] = [
  ["codeBlock", "Code block", IconBraces],
  ["table", "Table", IconTable],
  ["horizontalRule", "Horizontal rule", IconMinus],
];
export const HEADING_CHOICES: readonly [FormatCommand, string, Icon][] = [
  ["paragraph", "Paragraph", IconPilcrow],
  ["heading1", "Heading 1", IconH1],
  ["heading2", "Heading 2", IconH2],
  ["heading3", "Heading 3", IconH3],
  ["heading4", "Heading 4", IconH4],
  ["heading5", "Heading 5", IconH5],
  ["heading6", "Heading 6", IconH6],
];

export function ToolButton(props: { title: string; label?: string; icon: Icon; onClick(): void; disabled?: boolean; pressed?: boolean; extra?: Record<string, string> }) {
  const IconTag = props.icon;
  return (
    <button
      type="button"
      className="tb-button"
      title={props.title}
      aria-label={props.label ?? props.title}
      aria-pressed={props.pressed}
      disabled={props.disabled}
      onMouseDown={keepFocus}
      onClick={props.onClick}
      {...props.extra}
    >
      <IconTag {...ICON} />
    </button>
  );
}

export function FormattingToolbar(p: FormattingToolbarProps) {
  const inCell = p.inTableCell ?? false;
  const [menuOpen, setMenuOpen] = useState(false);
  const inside = useInsideWindow<HTMLDivElement>();
  const closeMenu = useCallback(() => setMenuOpen(false), []);
  useDismiss(menuOpen, ".tb-heading", closeMenu);
  const enabled = (control: ToolbarControl) => controlEnabled(control, inCell, !!p.onInsertImage);
  const level = inCell ? 0 : (p.active?.heading ?? 0);
  const pressedFor = (format: FormatCommand) => (p.active ? p.active.formats.has(format as never) : undefined);
  const entry = ([format, title, icon]: Entry, pressable = true) => {
    const on = enabled(format);
    return (
      <ToolButton
        key={format}
        title={controlTitle(title, on, inCell)}
        icon={icon}
        disabled={!on}
        pressed={pressable && format !== "fixNumbering" ? pressedFor(format) : undefined}
        onClick={() => p.onFormat(format)}
      />
    );
  };
  const headingOn = enabled("heading");
  const TriggerIcon = level ? HEADING_CHOICES[level][2] : IconHeading;
  const imageOn = enabled("image");
  const qrOn = enabled("qr");
  const diagramOn = enabled("diagram");
  return (
    <nav className="tb formatting-toolbar" aria-label="Formatting toolbar">
      {p.leading}
      {p.leading && <span className="tb-divider" />}
      <ToolButton title="Undo (Ctrl+Z)" icon={IconArrowBackUp} onClick={p.onUndo} />
      <ToolButton title="Redo (Ctrl+Y)" icon={IconArrowForwardUp} onClick={p.onRedo} />
      <span className="tb-divider" />
      <span className="tb-heading">
        <button
          type="button"
          className="tb-button tb-heading-trigger"
          title={controlTitle("Heading level", headingOn, inCell)}
          aria-label={controlTitle(headingTriggerLabel(level), headingOn, inCell)}
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          disabled={!headingOn}
          onMouseDown={keepFocus}
          onClick={() => setMenuOpen((o) => !o)}
        >
          <TriggerIcon {...ICON} />
          <IconChevronDown size={11} stroke={2} />
        </button>
        {menuOpen && (
          <div ref={inside} className="tb-menu" role="menu">
            {HEADING_CHOICES.map(([format, label, IconTag], n) => (
              <button
                key={format}
                type="button"
                role="menuitemradio"
                aria-checked={n === level}
                className="tb-menu-item"
                onMouseDown={keepFocus}
                onClick={() => {
                  setMenuOpen(false);
                  p.onFormat(format);
                }}
              >
                <IconTag size={15} stroke={2} /> {label}
              </button>
            ))}
          </div>
        )}
      </span>
      <span className="tb-divider" />
      {INLINE.map((e) => entry(e))}
      {inCell && p.onCellLineBreak && <ToolButton title="Line break in cell (Shift+Enter)" icon={IconCornerDownLeft} onClick={p.onCellLineBreak} />}
      <span className="tb-divider" />
      {BLOCK.map((e) => entry(e))}
      <span className="tb-divider" />
      {INSERT_BEFORE_IMAGE.map((e) => entry(e, false))}
      <ToolButton
        title={controlTitle("Image", imageOn, inCell)}
        icon={IconPhoto}
        disabled={!imageOn}
        onClick={() => (p.onInsertImage && !inCell ? p.onInsertImage() : p.onFormat("image"))}
      />
      {p.onInsertQr && <ToolButton title={controlTitle("QR code", qrOn, inCell)} icon={IconQrcode} disabled={!qrOn} onClick={p.onInsertQr} />}
      {p.onInsertDiagram && <ToolButton title={controlTitle("Diagram", diagramOn, inCell)} icon={IconSitemap} disabled={!diagramOn} onClick={p.onInsertDiagram} />}
      {INSERT_AFTER_IMAGE.map((e) => entry(e, false))}
      {p.onInsertToken && (
        <>
          <span className="tb-divider" />
          <TokenGenerator onGenerate={p.onInsertToken} />
        </>
      )}
      {p.outline && (
        <>
          <span className="tb-spacer" />
          <ToolButton
            title={p.outline.disabledTitle ?? `Outline (${p.outline.shortcut})`}
            label="Outline"
            icon={IconListTree}
            pressed={p.outline.open}
            disabled={!!p.outline.disabledTitle}
            onClick={p.outline.onToggle}
            extra={{ "data-outline-toggle": "" }}
          />
        </>
      )}
    </nav>
  );
}
