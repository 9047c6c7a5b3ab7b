// The media viewer's numbers, apart from any element: fitting, centring,
// zooming about a point, a wheel step's factor, and a diagram's size.

export const MIN_SCALE = 0.05;
export const MAX_SCALE = 8;
export const ZOOM_STEP = 1.25;
export const FIT_MARGIN = 48;

export interface Size {
  width: number;
  height: number;
}

export interface Placement {
  scale: number;
  x: number;
  y: number;
}

export function clampScale(s: number): number {
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, s));
}

/** The item at scale `s`, centred in the stage. */
export function centred(stage: Size, natural: Size, scale: number): Placement {
  return { scale, x: (stage.width - natural.width * scale) / 2, y: (stage.height - natural.height * scale) / 2 };
}

/** The largest scale that shows the whole item with its margin, capped (1 for pictures, 4 for diagrams). */
export function fitted(stage: Size, natural: Size, cap: number): Placement {
  const s = Math.max(
    MIN_SCALE,
    Math.min((stage.width - FIT_MARGIN) / natural.width, (stage.height - FIT_MARGIN) / natural.height, cap),
  );
  return centred(stage, natural, s);
}

/** Zoom by `factor` keeping the point `p` (stage coordinates) where it is. */
export function zoomAt(place: Placement, factor: number, p: { x: number; y: number }): Placement {
  const s = clampScale(place.scale * factor);
  const k = s / place.scale;
  return { scale: s, x: p.x - (p.x - place.x) * k, y: p.y - (p.y - place.y) * k };
}

/** The scale as the bar shows it. */
export function percent(scale: number): string {
  return `${Math.round(scale * 100)}%`;
}

/**
 * A wheel event's zoom factor: a pinch on a touch pad (Ctrl and a small
 * delta) follows the fingers; an ordinary wheel step changes the scale by at
 * most about 12.7 %.
 */
export function wheelFactor(deltaY: number, deltaMode: number, ctrlKey: boolean): number {
  const unit = deltaMode === 1 ? 33 : deltaMode === 2 ? 400 : 1;
  const d = deltaY * unit;
  if (ctrlKey && Math.abs(d) < 40) return Math.exp(-0.01 * d);
  return Math.exp(-0.0012 * Math.sign(d) * Math.min(Math.abs(d), 100));
}

/** A diagram's natural size: its viewBox when that is usable, else its drawn size. */
export function svgNaturalSize(viewBox: string | null, drawn: Size): Size {
  const parts = (viewBox ?? "").trim().split(/[\s,]+/).map(Number);
  if (parts.length === 4 && parts.every(Number.isFinite) && parts[2] > 0) return { width: parts[2], height: parts[3] };
  return { width: drawn.width || 600, height: drawn.height || 400 };
}

/** A picture's title: its alt, else its file name as a person reads it. */
export function imageTitle(alt: string, src: string): string {
  const a = alt.trim();
  if (a) return a;
  if (/^(?:data|blob):/i.test(src)) return "Image";
  const path = src.replace(/[?#].*$/, "");
  const last = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  let name = last;
  try {
    name = decodeURIComponent(last);
  } catch {
    name = last;
  }
  return name || "Image";
}

const DIAGRAM_KINDS: Record<string, string> = {
  erDiagram: "ER diagram",
  flowchart: "Flowchart",
  graph: "Flowchart",
  sequenceDiagram: "Sequence diagram",
  classDiagram: "Class diagram",
  stateDiagram: "State diagram",
  "stateDiagram-v2": "State diagram",
  gantt: "Gantt chart",
  pie: "Pie chart",
  mindmap: "Mind map",
  timeline: "Timeline",
};

const ATX = /^ {0,3}#{1,6}[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$/;

/** A diagram's title: the nearest heading above it (within 300 lines), else its kind. */
export function diagramTitle(getLine: (n: number) => string, lineNumber: number, code: string): string {
  for (let n = lineNumber - 1; n >= 1 && n >= lineNumber - 300; n--) {
    const m = ATX.exec(getLine(n));
    if (m && m[1].trim()) {
      return m[1]
        .replace(/\*\*(.+?)\*\*|__(.+?)__/g, "$1$2")
        .replace(/`([^`]*)`/g, "$1")
        .replace(/\*([^*]+)\*/g, "$1")
        .trim();
    }
  }
  const body = code
    .split("\n")
    .filter((l) => !l.trim().startsWith("%%"))
    .join("\n")
    .trimStart();
  const word = /^[A-Za-z][A-Za-z0-9-]*/.exec(body)?.[0] ?? "";
  return Object.hasOwn(DIAGRAM_KINDS, word) ? DIAGRAM_KINDS[word] : "Diagram";
}
