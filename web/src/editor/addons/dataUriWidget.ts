// Long base64 data URIs fold into a short label on screen; the text keeps them.

import { RangeSetBuilder, type Extension } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { dataUriBytes, formatBytes } from "../../pictures/imageData";

const DATA_URI = /data:([a-z0-9.+-]+\/[a-z0-9.+-]+)?((?:;[a-z0-9.+_-]+=[^;,\s)]*)*);base64,[a-z0-9+/]{100,}={0,2}/gi;
const MIN_LENGTH = 200;
export const DATA_URI_TOOLTIP = "Embedded in the note. To keep it as a file instead: in Live mode, click the image → Move to ./assets";

/** "PNG · 12 KB": the picture type (or "data") and the decoded size. */
export function dataUriLabel(uri: string): string {
  const mime = /^data:([^;,]*)/i.exec(uri)?.[1]?.toLowerCase() ?? "";
  const type = mime.startsWith("image/") ? mime.slice(6).replace(/\+xml$/, "").toUpperCase() : "data";
  return `${type} · ${formatBytes(dataUriBytes(uri))}`;
}

/** The data URIs of a line long enough to be folded: [offset, end, label]. */
export function dataUrisIn(text: string): Array<[number, number, string]> {
  if (text.length < MIN_LENGTH) return [];
  const found: Array<[number, number, string]> = [];
  for (const match of text.matchAll(DATA_URI)) {
    if (match[0].length >= MIN_LENGTH) found.push([match.index, match.index + match[0].length, dataUriLabel(match[0])]);
  }
  return found;
}

class DataUriWidget extends WidgetType {
  constructor(
    readonly label: string,
    readonly length: number,
  ) {
    super();
  }
  eq(other: DataUriWidget) {
    return other.label === this.label && other.length === this.length;
  }
  toDOM() {
    const span = document.createElement("span");
    span.className = "cm-data-uri";
    span.textContent = this.label;
    span.title = DATA_URI_TOOLTIP;
    return span;
  }
}

function build(view: EditorView): DecorationSet {
  const builder = new RangeSetBuilder<Decoration>();
  let lastLine = -1;
  for (const { from, to } of view.visibleRanges) {
    for (let pos = from; pos <= to; ) {
      const line = view.state.doc.lineAt(pos);
      if (line.number > lastLine) {
        lastLine = line.number;
        for (const [start, end, label] of dataUrisIn(line.text)) {
          builder.add(line.from + start, line.from + end, Decoration.replace({ widget: new DataUriWidget(label, end - start) }));
        }
      }
      pos = line.to + 1;
    }
  }
  return builder.finish();
}

export function dataUriWidget(): Extension {
  const plugin = ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = build(view);
      }
      update(update: ViewUpdate) {
        if (update.docChanged || update.viewportChanged) this.decorations = build(update.view);
      }
    },
    {
      decorations: (p) => p.decorations,
      provide: (p) => EditorView.atomicRanges.of((view) => view.plugin(p)?.decorations ?? Decoration.none),
    },
  );
  return [plugin, dataUriTheme];
}

// Made once: a theme made per editor would add its rules to the page again for each one.
const dataUriTheme = EditorView.baseTheme({ ".cm-data-uri": { padding: "0 4px", borderRadius: "3px", background: "var(--code-bg, rgba(127,127,127,0.15))", fontSize: "0.85em" } });
