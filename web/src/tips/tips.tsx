// The tour's thirteen tips, in the order they are shown.

import type { ComponentType } from "react";
import {
  IconBolt,
  IconBulb,
  IconClipboardText,
  IconCloudUpload,
  IconEye,
  IconFileExport,
  IconFolderOpen,
  IconKeyboard,
  IconListTree,
  IconMail,
  IconSitemap,
  IconTable,
  IconTimeline,
  type IconProps,
} from "@tabler/icons-react";

export interface KeyLabels {
  /** "Ctrl" here, "⌘" on a Mac. */
  mod: string;
  /** "Alt" here, "⌥" on a Mac. */
  opt: string;
}

export interface Tip {
  id: string;
  icon: ComponentType<IconProps>;
  title: string;
  body: string[];
  keys?: string[];
  /** Picture under /tips/ (named after the tip), when this build has one. */
  image?: string;
  imageAlt: string;
}

export function keyLabels(mac: boolean): KeyLabels {
  return mac ? { mod: "⌘", opt: "⌥" } : { mod: "Ctrl", opt: "Alt" };
}

/**
 * The tips whose feature this build shows have a screenshot of the real
 * window (made by e2e/tools/tip_pictures.mjs); the others keep their icon.
 */
export const TIP_PICTURES: ReadonlySet<string> = new Set(["welcome", "open", "paste", "views", "tables", "diagrams", "export", "capture", "outline", "plan", "email", "sync"]);

const picture = (id: string) => (TIP_PICTURES.has(id) ? `/tips/${id}.webp` : undefined);

export function buildTips({ mod, opt }: KeyLabels): Tip[] {
  const tips: Omit<Tip, "image">[] = [
    {
      id: "welcome",
      icon: IconBulb,
      title: "Welcome to Velmor",
      body: [
        "Velmor opens Markdown files where they already are, shows them as a real document while you type, and turns them into PDF or Word when you need to send them.",
        "Use Next to see what it can do. These tips are always one click away under the lightbulb on the left.",
      ],
      imageAlt: "The Velmor window with a note open. The Tips lightbulb on the left is outlined.",
    },
    {
      id: "open",
      icon: IconFolderOpen,
      title: "Open files where they are",
      body: [
        "Double-click a .md file to open it, or use the Open file button on the left. Nothing needs to be imported or moved first.",
        "To work across a whole project, use Open Folder: the sidebar then lists its files.",
      ],
      keys: [mod, "O"],
      imageAlt: "The Open file button on the left and the Open Folder button in the sidebar, outlined.",
    },
    {
      id: "paste",
      icon: IconClipboardText,
      title: "Paste straight from your AI chat",
      body: [
        "Copy an answer from ChatGPT, Claude or a web page and paste it here. Headings, lists, tables and links come across as clean Markdown.",
      ],
      keys: [mod, "V"],
      imageAlt: "A pasted answer shown as a heading, a numbered list and a table.",
    },
    {
      id: "views",
      icon: IconEye,
      title: "Live, Source and Reading",
      body: [
        "Live shows the finished document as you type. Source shows the plain Markdown. Reading hides the editing marks for a clean read.",
        "Switch between them at the bottom right.",
      ],
      imageAlt: "The Live, Source and Reading buttons at the bottom right, outlined.",
    },
    {
      id: "export",
      icon: IconFileExport,
      title: "Send it as PDF or Word",
      body: [
        "Use the export button at the top left of the editor for a PDF or a Word file that anyone can open.",
        "To choose the fonts, go to Settings, then Export.",
      ],
      imageAlt: "The export button at the top left, open on Print, PDF, Word and Markdown.",
    },
    {
      id: "capture",
      icon: IconBolt,
      title: "Capture from anywhere",
      body: [
        "Copy some text in any app and press the capture shortcut: it lands in a new note, without leaving the window you are in.",
        `${mod}+${opt}+L adds it to the end of the note you have open instead. Both shortcuts can be changed in Settings.`,
      ],
      keys: [mod, opt, "N"],
      imageAlt: "Settings, Quick Capture, with the two shortcuts outlined.",
    },
    {
      id: "diagrams",
      icon: IconSitemap,
      title: "Diagrams that draw themselves",
      body: ["Write a Mermaid diagram in a ```mermaid block and it is drawn as you type.", "Click Zoom on a diagram, or double-click a picture, to see it full-window."],
      imageAlt: "A flowchart drawn from a mermaid block, with a Zoom button.",
    },
    {
      id: "tables",
      icon: IconTable,
      title: "Edit tables in place",
      body: ["Click into a table cell and type. The arrow keys move between cells, and a cell can hold line breaks and pictures."],
      imageAlt: "A table of names, roles and rooms shown as a real table.",
    },
    {
      id: "outline",
      icon: IconListTree,
      title: "Find your way in long documents",
      body: ["Open the Outline to see every heading, and click one to jump to it."],
      imageAlt: "The Outline panel listing the headings of a note. The Outline button is outlined.",
    },
    {
      id: "plan",
      icon: IconTimeline,
      title: "Plans and Gantt charts",
      body: [
        "A plan is a table of tasks in a .md file, with a Gantt chart beside it. Drag to change dates and set your team's holidays.",
        "The file stays plain Markdown, so it opens anywhere.",
      ],
      imageAlt: "A plan: the task table on the left and its Gantt chart on the right.",
    },
    {
      id: "email",
      icon: IconMail,
      title: "Open email files",
      body: [
        "Open .eml and Outlook .msg files to read them safely: pictures from the web stay blocked until you press Show web image.",
        "Save the attachments, or press Convert to note to make a note you can edit.",
      ],
      imageAlt: "An email open in Velmor, with its attachments listed. Show web image and Convert to note are outlined.",
    },
    {
      id: "shortcuts",
      icon: IconKeyboard,
      title: "A few shortcuts",
      body: [
        `${mod}+T new note, ${mod}+S save, ${mod}+F find, ${mod}+B bold, ${mod}+I italic.`,
        `${mod}+Shift+E shows or hides the sidebar, F11 goes full screen.`,
      ],
      imageAlt: "",
    },
    {
      id: "sync",
      icon: IconCloudUpload,
      title: "Sync your Knowledge Base (Beta)",
      body: [
        "Settings, then Sync, keeps your Knowledge Base the same on every device, through your own Google Drive or a folder you already sync. Your files never go through us.",
        "Sync covers the Knowledge Base only. Other files stay where you saved them.",
      ],
      imageAlt: "Settings, Sync, with the choice of Google Drive, a synced folder or Off outlined.",
    },
  ];
  return tips.map((t) => ({ ...t, image: t.id === "shortcuts" ? undefined : picture(t.id) }));
}

export const TIP_IDS: readonly string[] = buildTips(keyLabels(false)).map((t) => t.id);
