// The viewer inside an exported plan page. It travels as the source text of
// `planPageViewer`, so it must name nothing outside itself: it reads the
// page's `__PLAN__` record and the page's own elements only.
//
// Every value from the record reaches the page as text or as an attribute
// set one at a time, never as markup: a plan is shared text, and a task name
// or a colour key written by someone else must not become an element or a
// script wherever the page is opened.

/* eslint-disable @typescript-eslint/no-explicit-any */
export function planPageViewer(): void {
  const P: any = (window as any).__PLAN__;
  const ROW = 32;
  const HEAD = 46;
  const DAY_W: Record<string, number> = { day: 30, week: 16, month: 5 };
  const MARGINS: Record<string, [number, number, number]> = { day: [3, 10, 35], week: [7, 21, 90], month: [14, 62, 200] };
  const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
  const TINTS = ["orange", "pink", "purple", "blue", "teal", "green"];
  const SVG = "http://www.w3.org/2000/svg";
  const HEADERS: Record<string, string> = { task: "Task", start: "Start", end: "End", days: "Days", percent: "%", predecessor: "Pred.", resource: "Resource", notes: "Notes" };
  const own = (o: any, k: string) => !!o && Object.prototype.hasOwnProperty.call(o, k);

  const dayOf = (iso: any): number => {
    const m = /^(-?\d+)-(\d+)-(\d+)$/.exec(typeof iso === "string" ? iso : "");
    if (!m) return NaN;
    const d = new Date(0);
    d.setUTCFullYear(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
    return Math.round(d.getTime() / 864e5);
  };
  const partsOf = (n: number) => {
    const d = new Date(n * 864e5);
    return { y: d.getUTCFullYear(), m: d.getUTCMonth(), d: d.getUTCDate(), wd: d.getUTCDay() };
  };
  const isoOf = (n: number) => {
    const p = partsOf(n);
    return `${String(p.y).padStart(4, "0")}-${String(p.m + 1).padStart(2, "0")}-${String(p.d).padStart(2, "0")}`;
  };

  const el = (tag: string, cls?: string, text?: string): HTMLElement => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const sv = (tag: string, attrs: Record<string, string | number>, text?: string): SVGElement => {
    const e = document.createElementNS(SVG, tag) as SVGElement;
    for (const k in attrs) e.setAttribute(k, String(attrs[k]));
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const icon = (size: number, paths: string[]): SVGElement => {
    const s = sv("svg", { width: size, height: size, viewBox: "0 0 24 24", fill: "none", stroke: "currentColor", "stroke-width": 2, "stroke-linecap": "round", "stroke-linejoin": "round" });
    for (const d of paths) s.appendChild(sv("path", { d }));
    return s;
  };

  const rows: any[] = Array.isArray(P.tasks) ? P.tasks : [];
  const labels: any[] = Array.isArray(P.labels) ? P.labels : [];
  const resources = P.mode === "resources";
  const workdays = new Set<number>(Array.isArray(P.workdays) ? P.workdays : []);
  const holidays = new Set<string>(Array.isArray(P.holidays) ? P.holidays : []);
  const cols = P.cols || {};
  const colOrder: string[] = Array.isArray(P.colOrder) ? P.colOrder : [];
  const todayN = dayOf(P.today);
  let zoom: string = own(DAY_W, P.zoom) ? P.zoom : "week";
  const collapsed = new Set<number>(Array.isArray(P.collapsed) ? P.collapsed : []);
  let selected: number | null = null;

  const paneTask = document.getElementById("paneTask") as HTMLElement;
  const leftInner = document.getElementById("leftInner") as HTMLElement;
  const paneGantt = document.getElementById("paneGantt") as HTMLElement;
  const ganttWrap = document.getElementById("ganttWrap") as HTMLElement;
  const divider = document.getElementById("divider") as HTMLElement;

  function visibleRows(): any[] {
    if (resources) return rows;
    const out: any[] = [];
    let hideDeeper: number | null = null;
    for (const r of rows) {
      if (hideDeeper !== null) {
        if (r.depth > hideDeeper) continue;
        hideDeeper = null;
      }
      out.push(r);
      if (r.isSummary && collapsed.has(r.id)) hideDeeper = r.depth;
    }
    return out;
  }

  function range(): { start: number; total: number } {
    const [lead, tail, minimum] = MARGINS[zoom];
    const b = Number.isNaN(dayOf(P.configStart)) ? todayN : dayOf(P.configStart);
    let low = Math.min(b, todayN);
    let high = Math.max(b, todayN);
    for (const r of rows) {
      const s = dayOf(r.cs);
      const e = dayOf(r.ce);
      if (!Number.isNaN(s)) low = Math.min(low, s);
      if (!Number.isNaN(e)) high = Math.max(high, e);
    }
    const start = low - lead;
    return { start, total: Math.max(minimum, high - start + tail) };
  }

  const width = (key: string) => (own(cols, key) && typeof cols[key] === "number" ? cols[key] : 120);
  const cellAlign = (key: string) => (key === "id" || key === "days" ? "flex-end" : key === "percent" ? "center" : "flex-start");

  function cell(key: string, cls: string): HTMLElement {
    const c = el("span", cls);
    c.style.width = `${width(key)}px`;
    c.style.flex = "0 0 auto";
    c.style.justifyContent = cellAlign(key);
    return c;
  }

  function textCell(key: string, text: string, tooltip: boolean, cls = "plan-cell-text"): HTMLElement {
    const c = cell(key, "");
    const t = el("span", cls, text);
    if (tooltip) t.title = text;
    c.appendChild(t);
    return c;
  }

  // What a selection change touches, kept from the last drawing so a row press redraws only that.
  let rowEls = new Map<number, Element>();
  let band: SVGElement | null = null;
  let linkLayer: SVGElement | null = null;
  let links: { el: SVGElement; from: number; to: number }[] = [];
  let rowIndex = new Map<number, number>();
  let leftRows: HTMLElement = leftInner;
  let fillBody: (lo: number, hi: number) => void = () => undefined;
  let fitColumns: () => void = () => undefined;
  // Only the rows near the visible part are drawn: a plan of thousands of
  // rows would otherwise take seconds to open and every frame to scroll.
  const OVERSCAN = 30;
  let shown: any[] = [];
  let drawn: [number, number] = [0, 0];
  // The chart pane's scroll position and size as last read. Drawing uses
  // these and never reads the page between its writes, which would make the
  // page lay itself out again in the middle of a frame.
  let scrollY = 0;
  let scrollX = 0;
  let viewH = window.innerHeight || 1000;
  let viewW = window.innerWidth || 2000;
  let leftScroll = 0;

  function drawTaskTable(): void {
    const table = el("div", "plan-table");
    table.style.minWidth = `${colOrder.reduce((sum, k) => sum + width(k), width("id")) + 16}px`;
    const head = el("div", "plan-thead");
    head.style.height = `${HEAD}px`;
    const num = cell("id", "plan-th-cell");
    num.textContent = "#";
    head.appendChild(num);
    for (const key of colOrder) {
      const h = cell(key, "plan-th-cell");
      h.textContent = own(HEADERS, key) ? HEADERS[key] : own(P.extraLabels, key) ? String(P.extraLabels[key]) : key;
      head.appendChild(h);
    }
    table.appendChild(head);
    leftRows = el("div");
    table.appendChild(leftRows);
    leftInner.replaceChildren(table);
  }

  function taskRow(r: any): HTMLElement {
    const row = el("div", "plan-trow");
    if (r.isSummary) row.classList.add("summary");
    const colour = own(P.colors, String(r.id)) ? P.colors[r.id] : null;
    if (TINTS.indexOf(colour) >= 0) row.classList.add(`hl-${colour}`);
    if (r.id === selected) row.classList.add("selected");
    if (typeof r.status === "string" && /^[A-Za-z]+$/.test(r.status)) row.classList.add(`status-${r.status}`);
    row.setAttribute("data-row", String(r.id));
    row.style.height = `${ROW}px`;
    rowEls.set(r.id, row);
    const n = cell("id", "plan-row-num");
    n.textContent = String(r.id);
    row.appendChild(n);
    for (const key of colOrder) {
      if (key === "task") {
        const c = cell(key, "");
        c.style.paddingLeft = `${4 + 13 * Math.min(r.depth, 6)}px`;
        if (r.isSummary) {
          const closed = collapsed.has(r.id);
          const b = el("button", "plan-collapse-btn");
          b.setAttribute("type", "button");
          b.setAttribute("data-collapse", String(r.id));
          b.title = closed ? "Expand" : "Collapse";
          b.appendChild(icon(14, [closed ? "M9 6l6 6l-6 6" : "M6 9l6 6l6 -6"]));
          c.appendChild(b);
        } else c.appendChild(el("span", "plan-collapse-spacer"));
        const name = el("span", "plan-name-cell", String(r.name));
        name.title = String(r.name);
        c.appendChild(name);
        const slot = el("span", "plan-alert-slot");
        if (r.status === "overdue" || r.status === "lateStart") {
          const ic = el("span", `plan-status-ic ${r.status}`);
          ic.title = r.status === "overdue" ? "Overdue: past End and not 100%" : "Should have started: past Start and still 0%";
          ic.appendChild(icon(13, ["M4 7a2 2 0 0 1 2 -2h12a2 2 0 0 1 2 2v12a2 2 0 0 1 -2 2h-12a2 2 0 0 1 -2 -2z", "M16 3v4", "M8 3v4", "M4 11h16"]));
          slot.appendChild(ic);
        }
        c.appendChild(slot);
        row.appendChild(c);
      } else if (key === "start") row.appendChild(textCell(key, String(r.startDisp), false));
      else if (key === "end") row.appendChild(textCell(key, String(r.endDisp), false));
      else if (key === "days") row.appendChild(textCell(key, String(r.dispDays), false, "plan-cell-text plan-num"));
      else if (key === "percent") row.appendChild(textCell(key, `${r.dispPercent}%`, false));
      else {
        const value = key === "predecessor" ? r.predText : key === "resource" || key === "notes" ? r[key] : own(r.extra, key) ? r.extra[key] : "";
        row.appendChild(textCell(key, String(value ?? ""), true));
      }
    }
    return row;
  }

  function drawResourceList(): void {
    const list = el("div", "plan-rsrc-list");
    const head = el("div", "plan-rsrc-headspacer", "Resource / Task");
    head.style.height = `${HEAD}px`;
    list.appendChild(head);
    leftRows = el("div");
    list.appendChild(leftRows);
    leftInner.replaceChildren(list);
  }

  function resourceRow(l: any): HTMLElement {
    const row = el("div", "plan-rsrc-row");
    if (l.kind === "group") row.classList.add("group");
    if (l.id === selected) row.classList.add("selected");
    row.setAttribute("data-row", String(l.id));
    row.style.height = `${ROW}px`;
    rowEls.set(l.id, row);
    if (l.kind === "group") {
      row.appendChild(el("span", "plan-rsrc-gname", String(l.name)));
      row.appendChild(el("span", "plan-rsrc-gstat", `${l.days}d · ${l.count}${l.conflict ? " · ⚠" : ""}`));
    } else {
      const t = el("span", "plan-rsrc-tname");
      t.title = l.parent ? `${l.parent} › ${l.name}` : String(l.name);
      if (l.parent) t.appendChild(el("span", "plan-rsrc-parent", `${l.parent} › `));
      t.appendChild(document.createTextNode(`${l.milestone ? "◆ " : ""}${l.name}`));
      row.appendChild(t);
    }
    return row;
  }

  interface Axis {
    start: number;
    total: number;
    dw: number;
    months: { x: number; label: string }[];
    ticks: { x: number; label: string }[];
    shades: { x: number; kind: string }[];
  }

  function axis(): Axis {
    const { start, total } = range();
    const dw = DAY_W[zoom];
    const a: Axis = { start, total, dw, months: [], ticks: [], shades: [] };
    let month = -1;
    for (let i = 0; i < total; i++) {
      const p = partsOf(start + i);
      const x = i * dw;
      if (p.m + p.y * 12 !== month) {
        month = p.m + p.y * 12;
        a.months.push({ x, label: `${MONTHS[p.m]} ${p.y}` });
      }
      if (zoom === "day" || (zoom === "week" && (i === 0 || p.wd === 1))) a.ticks.push({ x, label: String(p.d) });
      if (zoom !== "month") {
        if (holidays.has(isoOf(start + i))) a.shades.push({ x, kind: "plan-holiday" });
        else if (!workdays.has(p.wd)) a.shades.push({ x, kind: "plan-weekend" });
      }
    }
    return a;
  }

  function drawHeader(a: Axis): SVGElement {
    const w = a.total * a.dw;
    const s = sv("svg", { class: "plan-gantt-header", width: w, height: HEAD });
    for (const sh of a.shades) s.appendChild(sv("rect", { class: sh.kind, x: sh.x, y: 23, width: a.dw, height: 23 }));
    for (const m of a.months) {
      s.appendChild(sv("line", { class: "plan-gridline strong", x1: m.x + 0.5, x2: m.x + 0.5, y1: 0, y2: HEAD }));
      s.appendChild(sv("text", { class: "plan-axis-month", x: m.x + 6, y: zoom === "month" ? 28 : 15 }, m.label));
    }
    if (zoom !== "month") for (const t of a.ticks) s.appendChild(sv("text", { class: "plan-axis-tick", x: t.x + 3, y: 39 }, t.label));
    s.appendChild(sv("line", { class: "plan-gridline strong", x1: 0, x2: w, y1: 45.5, y2: 45.5 }));
    const ti = todayN - a.start;
    if (ti >= 0 && ti < a.total) {
      const x = ti * a.dw;
      s.appendChild(sv("polygon", { class: "plan-today-mark", points: `${x - 4},45 ${x + 4},45 ${x},40` }));
    }
    return s;
  }

  const fmt = (n: number) => String(Math.round(n * 1000) / 1000);

  function roundedPath(points: [number, number][]): string {
    const ps: [number, number][] = [];
    for (const p of points) {
      const q = ps[ps.length - 1];
      if (!q || q[0] !== p[0] || q[1] !== p[1]) ps.push(p);
    }
    if (ps.length < 3) return `M${fmt(ps[0][0])},${fmt(ps[0][1])} L${fmt(ps[ps.length - 1][0])},${fmt(ps[ps.length - 1][1])}`;
    let d = `M${fmt(ps[0][0])},${fmt(ps[0][1])}`;
    for (let i = 1; i < ps.length - 1; i++) {
      const [a, p, b] = [ps[i - 1], ps[i], ps[i + 1]];
      const pa = Math.hypot(a[0] - p[0], a[1] - p[1]);
      const pb = Math.hypot(b[0] - p[0], b[1] - p[1]);
      const k = Math.min(5, pa / 2, pb / 2);
      d += ` L${fmt(p[0] + ((a[0] - p[0]) / pa) * k)},${fmt(p[1] + ((a[1] - p[1]) / pa) * k)}`;
      d += ` Q${fmt(p[0])},${fmt(p[1])} ${fmt(p[0] + ((b[0] - p[0]) / pb) * k)},${fmt(p[1] + ((b[1] - p[1]) / pb) * k)}`;
    }
    return `${d} L${fmt(ps[ps.length - 1][0])},${fmt(ps[ps.length - 1][1])}`;
  }

  function drawBody(a: Axis, list: any[]): HTMLElement {
    const w = a.total * a.dw;
    const h = Math.max(ROW, list.length * ROW);
    // The chart shows the drawn rows only: a picture the height of every row would be repainted whole.
    const box = el("div");
    box.style.position = "relative";
    box.style.height = `${h}px`;
    box.style.width = `${w}px`;
    const s = sv("svg", { class: "plan-gantt-body", width: w, height: h });
    s.style.position = "absolute";
    s.style.left = "0";
    box.appendChild(s);
    const defs = sv("defs", {});
    const grad = sv("linearGradient", { id: "planFillGrad", x1: 0, y1: 0, x2: 1, y2: 0 });
    grad.appendChild(sv("stop", { offset: "0%", "stop-color": "#5BA0E8" }));
    grad.appendChild(sv("stop", { offset: "100%", "stop-color": "#0C447C" }));
    defs.appendChild(grad);
    for (const [id, size, cls] of [["planDepArrow", 7, "plan-dep-arrow"], ["planDepArrowA", 8, "plan-dep-arrow-a"]] as const) {
      const m = sv("marker", { id, markerWidth: size, markerHeight: size, refX: 5, refY: 3, orient: "auto", markerUnits: "userSpaceOnUse" });
      m.appendChild(sv("path", { d: "M0,0 L5,3 L0,6 Z", class: cls }));
      defs.appendChild(m);
    }
    const pat = sv("pattern", { id: "planConflict", width: 6, height: 6, patternUnits: "userSpaceOnUse", patternTransform: "rotate(45)" });
    pat.appendChild(sv("rect", { width: 6, height: 6, fill: "rgba(226,80,74,0.18)" }));
    pat.appendChild(sv("line", { x1: 0, y1: 0, x2: 0, y2: 6, stroke: "#E2504A", "stroke-width": 1.4 }));
    defs.appendChild(pat);
    s.appendChild(defs);

    const index = new Map<number, number>();
    list.forEach((r, k) => index.set(r.id, k));
    const x = (iso: any) => (dayOf(iso) - a.start) * a.dw;
    const cy = (k: number) => k * ROW + ROW / 2;

    rowIndex = index;
    band = sv("rect", { class: "plan-row-selected", x: 0, y: 0, width: w, height: ROW });
    placeBand();
    s.appendChild(band);
    if (zoom !== "month") for (const sh of a.shades) s.appendChild(sv("rect", { class: sh.kind, x: sh.x, y: 0, width: a.dw, height: h }));
    for (const t of a.ticks) s.appendChild(sv("line", { class: "plan-gridline", x1: t.x + 0.5, x2: t.x + 0.5, y1: 0, y2: h }));
    for (const m of a.months) s.appendChild(sv("line", { class: "plan-gridline strong", x1: m.x + 0.5, x2: m.x + 0.5, y1: 0, y2: h }));
    const ti = todayN - a.start;
    if (ti >= 0 && ti < a.total) s.appendChild(sv("line", { class: "plan-today-line", x1: ti * a.dw, x2: ti * a.dw, y1: 0, y2: h }));

    const ends = (r: any): [number, number] => {
      if (r.isMilestone) {
        const c = x(r.cs) + a.dw / 2;
        return [c - 7, c + 7];
      }
      return [x(r.cs), x(r.ce) + a.dw];
    };
    const drawRow = (r: any, k: number, layer: SVGElement) => {
      const y = cy(k);
      const title = sv("title", {}, `${r.name}\n${r.startDisp || r.cs} → ${r.endDisp || r.ce}${!r.isMilestone && !r.isSummary ? `\n${r.dispDays}d · ${r.percent}%` : ""}${r.resource ? `\n${r.resource}` : ""}`);
      const left = x(r.cs);
      if (r.isMilestone) {
        const c = left + a.dw / 2;
        const g = sv("g", {});
        g.appendChild(title);
        g.appendChild(sv("polygon", { class: "plan-milestone", points: `${c},${y - 7} ${c + 7},${y} ${c},${y + 7} ${c - 7},${y}` }));
        layer.appendChild(g);
        return;
      }
      const bw = Math.max(a.dw, (dayOf(r.ce) - dayOf(r.cs) + 1) * a.dw);
      if (r.isSummary) {
        const g = sv("g", {});
        g.appendChild(title);
        g.appendChild(sv("rect", { class: "plan-summary", x: left, y: y - 3, width: bw, height: 6 }));
        g.appendChild(sv("polygon", { class: "plan-summary", points: `${left},${y - 3} ${left + 5},${y - 3} ${left},${y + 5}` }));
        g.appendChild(sv("polygon", { class: "plan-summary", points: `${left + bw},${y - 3} ${left + bw - 5},${y - 3} ${left + bw},${y + 5}` }));
        layer.appendChild(g);
        return;
      }
      const g = sv("g", { class: "plan-bar-g", "data-row": r.id });
      g.appendChild(title);
      g.appendChild(sv("rect", { class: `plan-bar plan-bar-${/^[A-Za-z]+$/.test(r.status) ? r.status : "notStarted"}`, x: left, y: y - 8, width: bw, height: 16, rx: 4 }));
      const pct = Math.min(100, Math.max(0, Number(r.percent) || 0));
      const filled = Math.round((bw * pct) / 100);
      if (filled > 0) g.appendChild(sv("rect", { x: left, y: y - 8, width: filled, height: 16, rx: 4, fill: "url(#planFillGrad)" }));
      const pctLabel = P.showPct && pct > 0 && pct < 100;
      if (pctLabel) g.appendChild(sv("text", { class: "plan-bar-label", x: left + bw + 6, y: y + 4 }, `${pct}%`));
      if (P.showRes && !resources && r.resource) g.appendChild(sv("text", { class: "plan-bar-res", x: left + bw + 6 + (pctLabel ? 30 : 0), y: y + 4 }, String(r.resource)));
      layer.appendChild(g);
    };

    // Every link as row indexes; its path is worked out when its rows come into view.
    const pairs: { pk: number; k: number; type: string }[] = [];
    if (!resources && P.showLinks) {
      list.forEach((r, k) => {
        for (const d of Array.isArray(r.deps) ? r.deps : []) {
          const pk = index.get(d.on);
          if (pk !== undefined) pairs.push({ pk, k, type: d.type });
        }
      });
    }
    const linkPath = (pk: number, k: number, type: string): string => {
      const r = list[k];
      const d = { type };
      const from = list[pk];
      const exitRight = d.type === "FS" || d.type === "FF";
      const entryLeft = d.type === "FS" || d.type === "SS";
      const ex = ends(from)[exitRight ? 1 : 0];
      const nx = ends(r)[entryLeft ? 0 : 1];
      const ey = cy(pk);
      const ny = cy(k);
      let pts: [number, number][];
      if ((entryLeft && nx >= ex) || (!entryLeft && nx <= ex)) pts = [[ex, ey], [ex, ny], [nx, ny]];
      else {
        const e = entryLeft ? 9 : -9;
        const lane = ny > ey ? ny - ROW / 2 : ny + ROW / 2;
        pts = [[ex, ey], [ex + e, ey], [ex + e, lane], [nx - e, lane], [nx - e, ny], [nx, ny]];
      }
      return roundedPath(pts);
    };
    const conflicts = (Array.isArray(P.conflictRanges) ? P.conflictRanges : []).filter((c: any) => typeof c.row === "number" && c.row >= 0 && c.row < list.length);

    const rowLayer = sv("g", {});
    linkLayer = sv("g", {});
    const conflictLayer = sv("g", {});
    s.appendChild(rowLayer);
    s.appendChild(linkLayer);
    s.appendChild(conflictLayer);
    // The picture also spans only the columns near the view, so a change repaints that much.
    let rows: [number, number] = [0, 0];
    let cols: [number, number] = [0, 0];
    const frame = () => {
      const part = Math.max(ROW, (rows[1] - rows[0]) * ROW);
      s.setAttribute("width", String(cols[1] - cols[0]));
      s.setAttribute("height", String(part));
      s.setAttribute("viewBox", `${cols[0]} ${rows[0] * ROW} ${cols[1] - cols[0]} ${part}`);
      s.style.top = `${rows[0] * ROW}px`;
      s.style.left = `${cols[0]}px`;
    };
    fitColumns = () => {
      const view = viewW;
      const left = scrollX;
      if (cols[1] > cols[0] && left >= cols[0] && left + view <= cols[1]) return;
      cols = [Math.max(0, Math.floor(left - view)), Math.min(w, Math.ceil(left + 2 * view))];
      frame();
    };
    fillBody = (lo: number, hi: number) => {
      rows = [lo, hi];
      cols = [0, 0];
      fitColumns();
      const rowsPart = sv("g", {});
      for (let k = lo; k < hi; k++) drawRow(list[k], k, rowsPart);
      rowLayer.replaceChildren(rowsPart);
      links = [];
      for (const p of pairs) {
        if (Math.max(p.pk, p.k) < lo || Math.min(p.pk, p.k) >= hi) continue;
        links.push({ el: sv("path", { d: linkPath(p.pk, p.k, p.type) }), from: list[p.pk].id, to: list[p.k].id });
      }
      markLinks();
      const hatch = sv("g", {});
      for (const c of conflicts) {
        if (c.row < lo || c.row >= hi) continue;
        hatch.appendChild(sv("rect", { class: "plan-conflict-rect", x: x(c.s), y: cy(c.row) - 9, width: (dayOf(c.e) - dayOf(c.s) + 1) * a.dw, height: 18, fill: "url(#planConflict)" }));
      }
      conflictLayer.replaceChildren(hatch);
    };
    return box;
  }

  function placeBand(): void {
    if (!band) return;
    const k = selected === null ? undefined : rowIndex.get(selected);
    if (k === undefined) band.setAttribute("display", "none");
    else {
      band.removeAttribute("display");
      band.setAttribute("y", String(k * ROW));
    }
  }

  /** Marks the links at either end of the selected row, drawn after the others. */
  function markLinks(): void {
    if (!linkLayer) return;
    const quiet: SVGElement[] = [];
    const active: SVGElement[] = [];
    for (const l of links) {
      const on = selected !== null && (l.from === selected || l.to === selected);
      l.el.setAttribute("class", on ? "plan-dep-link active" : "plan-dep-link");
      l.el.setAttribute("marker-end", on ? "url(#planDepArrowA)" : "url(#planDepArrow)");
      (on ? active : quiet).push(l.el);
    }
    linkLayer.replaceChildren(...quiet, ...active);
  }

  function select(id: number | null): void {
    const before = selected;
    selected = id;
    if (before !== null) rowEls.get(before)?.classList.remove("selected");
    if (id !== null) rowEls.get(id)?.classList.add("selected");
    placeBand();
    // Only the links at either end of the old or new selection change; restyling
    // every link of a wide chart costs a repaint of each.
    const touched = (l: { from: number; to: number }) => l.from === before || l.to === before || l.from === id || l.to === id;
    for (const l of links) {
      if (!touched(l)) continue;
      const on = id !== null && (l.from === id || l.to === id);
      l.el.setAttribute("class", on ? "plan-dep-link active" : "plan-dep-link");
      l.el.setAttribute("marker-end", on ? "url(#planDepArrowA)" : "url(#planDepArrow)");
      if (on) linkLayer?.appendChild(l.el);
    }
  }

  let todayX = 0;
  function draw(): void {
    rowEls = new Map();
    shown = visibleRows();
    if (resources) drawResourceList();
    else drawTaskTable();
    const a = axis();
    todayX = (todayN - a.start) * a.dw;
    ganttWrap.replaceChildren(drawHeader(a), drawBody(a, shown));
    drawn = [0, 0];
    fillWindow();
  }

  /** The rows in view and a margin around them, drawn in both panes when they are not yet. */
  function fillWindow(): void {
    const top = Math.max(0, scrollY - HEAD);
    const height = viewH;
    const first = Math.floor(top / ROW);
    const last = Math.min(shown.length, Math.ceil((top + height) / ROW));
    if (drawn[1] > drawn[0] && first >= drawn[0] && last <= drawn[1]) return;
    const lo = Math.max(0, first - OVERSCAN);
    const hi = Math.min(shown.length, last + OVERSCAN);
    drawn = [lo, hi];
    rowEls = new Map();
    const before = el("div");
    before.style.height = `${lo * ROW}px`;
    const after = el("div");
    after.style.height = `${(shown.length - hi) * ROW}px`;
    const rowsShown: HTMLElement[] = [];
    for (let k = lo; k < hi; k++) rowsShown.push(resources ? resourceRow(labels[k] ?? {}) : taskRow(shown[k]));
    leftRows.replaceChildren(before, ...rowsShown, after);
    fillBody(lo, hi);
  }

  /** The one layout read on opening and on a zoom: the chart's width, to put today at 35 % of it. */
  function scrollToToday(): void {
    viewW = paneGantt.clientWidth || viewW;
    viewH = paneGantt.clientHeight || viewH;
    scrollX = Math.max(0, todayX - 0.35 * viewW);
    paneGantt.scrollLeft = scrollX;
    fitColumns();
  }

  document.addEventListener("click", (e) => {
    const target = e.target as Element | null;
    if (!target || !target.closest) return;
    const zoomButton = target.closest("[data-zoom]");
    if (zoomButton) {
      const z = zoomButton.getAttribute("data-zoom") || "";
      if (!own(DAY_W, z)) return;
      zoom = z;
      document.querySelectorAll("[data-zoom]").forEach((b) => b.classList.toggle("active", b === zoomButton));
      draw();
      scrollToToday();
      return;
    }
    if (target.closest("#btnToday")) {
      scrollToToday();
      return;
    }
    const toggle = target.closest("[data-collapse]");
    if (toggle) {
      const id = Number(toggle.getAttribute("data-collapse"));
      if (collapsed.has(id)) collapsed.delete(id);
      else collapsed.add(id);
      draw();
      return;
    }
    const row = target.closest("[data-row]");
    if (row) {
      const id = Number(row.getAttribute("data-row"));
      select(selected === id ? null : id);
    }
  });

  divider.addEventListener("pointerdown", (e) => {
    const startX = e.clientX;
    const startW = paneTask.getBoundingClientRect().width;
    const move = (m: PointerEvent) => {
      paneTask.style.width = `${Math.min(900, Math.max(160, startW + m.clientX - startX))}px`;
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    e.preventDefault();
  });
  paneGantt.addEventListener("scroll", () => {
    // Read before any write: nothing has changed the page since its last layout.
    scrollY = paneGantt.scrollTop;
    scrollX = paneGantt.scrollLeft;
    if (leftScroll !== scrollY) {
      paneTask.scrollTop = scrollY;
      leftScroll = scrollY;
    }
    fillWindow();
    fitColumns();
  });
  if (typeof ResizeObserver === "function") {
    new ResizeObserver((entries) => {
      const box = entries[entries.length - 1].contentRect;
      if (box.height > 0 && (box.height !== viewH || box.width !== viewW)) {
        viewH = box.height;
        viewW = box.width;
        fillWindow();
        fitColumns();
      }
    }).observe(paneGantt);
  }
  paneTask.addEventListener(
    "wheel",
    (e) => {
      paneGantt.scrollTop += e.deltaY;
      e.preventDefault();
    },
    { passive: false },
  );

  draw();
  scrollToToday();
}
