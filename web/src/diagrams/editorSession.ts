// One diagram tab in the editor: the talk with draw.io in its sandboxed
// frame (its JSON embed protocol and the bridge's messages), saving back to
// the file one save at a time, the tab's draft, and the file changing under
// the editor. The component around it only draws what this holds.

import { DIAGRAM_EDITOR_BASE } from "../platform/diagramEditor";
import { parseDiagram } from "./diagramParse";
import { fileNameOf, isBlankText, messageOf } from "./diagramShow";
import { sameSignature, type Signature } from "./diagramWatch";

export const DRAFT_DELAY_MS = 400;
export const START_LIMIT_MS = 25_000;
export const SVG_WAIT_MS = 15_000;
export const MAX_TROUBLES = 8;

export const EDITOR_QUERY = "embed=1&proto=json&spin=1&configure=1&lang=en&ui=simple&noSaveBtn=1&noExitBtn=1&saveAndExit=0";
export const EDITOR_ADDRESS = `${DIAGRAM_EDITOR_BASE}/index.html?${EDITOR_QUERY}`;

// draw.io's links to where its source is kept, and that site's logo.
const CONFIGURE_CSS =
  'a[href*="github.com"], img[src*="github"], .geToolbarContainer a[href*="github"] { display: none !important; }';

export type SaveState = "idle" | "dirty" | "saving" | "saved" | "error" | "conflict";
export type Conflict = { kind: "modified"; text: string; signature: Signature } | { kind: "deleted" };

export interface SessionDeps {
  path: string;
  /** Posts to the editor's frame: a JSON string, or the one plain object the bridge takes. */
  post(message: string | object): void;
  stat(path: string): Promise<Signature>;
  read(path: string): Promise<string>;
  write(path: string, text: string): Promise<void>;
  fileChanged(path: string): void;
  openExternal(url: string): void;
  saveFile(path: string, name: string, base64: string): Promise<string | null>;
  savePdf(path: string, html: string): Promise<string | null>;
  onDraft(xml: string | null): void;
  /** A message for the window's status line. */
  onStatus(text: string): void;
  onDone(): void;
  /** Something shown changed. */
  onChange(): void;
}

/** What a data address holds, as text. */
export function dataAddressText(address: string): string {
  const comma = address.indexOf(",");
  const header = comma < 0 ? "" : address.slice(0, comma);
  const payload = comma < 0 ? address : address.slice(comma + 1);
  if (/;base64/i.test(header)) {
    const binary = atob(payload);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    return new TextDecoder().decode(bytes);
  }
  return decodeURIComponent(payload);
}

export function bytesToBase64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

/** An export's data as base64: a base64 data address as it is, anything else encoded as UTF-8. */
export function exportBase64(data: string): string {
  if (/^data:/i.test(data)) {
    const comma = data.indexOf(",");
    const header = data.slice(0, comma < 0 ? data.length : comma);
    const payload = comma < 0 ? "" : data.slice(comma + 1);
    if (/;base64/i.test(header)) return payload;
    data = decodeURIComponent(payload);
  }
  return bytesToBase64(new TextEncoder().encode(data));
}

export class EditorSession {
  readonly name: string;
  readonly isSvg: boolean;
  initialXml: string | null = null;
  pendingXml: string | null = null;
  diskText: string | null = null;
  diskSignature: Signature = undefined;
  conflict: Conflict | null = null;
  saveState: SaveState = "idle";
  status = "";
  troubles: string[] = [];
  openError: string | null = null;
  opened = false;
  started = false;
  overdue = false;
  present = false;
  leaveAsked = false;

  private configured = false;
  private addressSet = false;
  private saving: Promise<void> | null = null;
  private draftTimer: ReturnType<typeof setTimeout> | null = null;
  private startTimer: ReturnType<typeof setTimeout> | null = null;
  private svgWaiter: ((data: string | null) => void) | null = null;
  private closed = false;
  /** Counts every drawing the editor reported, so a save can tell whether a newer one came meanwhile. */
  private drawings = 0;

  constructor(private readonly deps: SessionDeps) {
    this.name = fileNameOf(deps.path);
    this.isSvg = /\.svg$/i.test(deps.path);
  }

  private changed(): void {
    if (!this.closed) this.deps.onChange();
  }

  private setStatus(text: string): void {
    this.status = text;
    if (!this.closed) this.deps.onStatus(text);
  }

  /** Reads the file, or takes the tab's draft. */
  async open(draft: string | null): Promise<void> {
    try {
      const [text, signature] = await Promise.all([this.deps.read(this.deps.path), this.deps.stat(this.deps.path)]);
      this.diskText = text;
      this.diskSignature = signature;
      if (draft) {
        this.initialXml = draft;
        this.pendingXml = draft;
        this.saveState = "dirty";
      } else {
        this.initialXml = isBlankText(text) ? null : parseDiagram(text).xml;
      }
      this.opened = true;
    } catch (e) {
      this.openError = messageOf(e);
    }
    this.changed();
  }

  /** The frame's address is set: the editor has this long to say it started. */
  addressLoaded(): void {
    if (this.addressSet) return;
    this.addressSet = true;
    this.startTimer = setTimeout(() => {
      if (this.started) return;
      this.overdue = true;
      this.changed();
    }, START_LIMIT_MS);
  }

  get watching(): boolean {
    return this.addressSet && this.opened;
  }

  overdueText(): string {
    const report = this.troubles.length ? this.troubles.join(" | ") : "no report from the editor";
    return `The diagram editor did not start. Close this tab and open the diagram again. If it keeps happening, send us this: ${report}`;
  }

  statusText(): string {
    switch (this.saveState) {
      case "saving":
        return "Saving…";
      case "saved":
        return "Saved";
      case "dirty":
        return "Unsaved changes";
      case "error":
      case "conflict":
        return "Not saved";
      default:
        return "";
    }
  }

  get canSave(): boolean {
    return !this.conflict && (this.saveState === "dirty" || this.saveState === "error");
  }

  dispose(): void {
    this.closed = true;
    if (this.draftTimer) clearTimeout(this.draftTimer);
    if (this.startTimer) clearTimeout(this.startTimer);
    this.draftTimer = this.startTimer = null;
  }

  // ---------------------------------------------------------------------------
  // Messages from the frame (the caller has checked they come from it).

  receive(data: unknown): void {
    if (typeof data !== "string") return;
    let message: Record<string, unknown>;
    try {
      const parsed: unknown = JSON.parse(data);
      if (!parsed || typeof parsed !== "object") return;
      message = parsed as Record<string, unknown>;
    } catch {
      return;
    }
    const str = (key: string) => (typeof message[key] === "string" ? (message[key] as string) : null);
    switch (message.event) {
      case "configure":
        if (this.configured) return;
        this.configured = true;
        this.deps.post(JSON.stringify({ action: "configure", config: { css: CONFIGURE_CSS } }));
        return;
      case "init":
        if (this.started) return;
        this.started = true;
        this.overdue = false;
        if (this.startTimer) clearTimeout(this.startTimer);
        this.sendLoad();
        this.changed();
        return;
      case "autosave": {
        const xml = str("xml");
        if (xml === null) return;
        this.takeDrawing(xml);
        if (!this.conflict) this.saveState = "dirty";
        this.scheduleDraft();
        this.changed();
        return;
      }
      case "save": {
        const xml = str("xml");
        if (xml === null) return;
        this.takeDrawing(xml);
        void this.flush();
        return;
      }
      case "export": {
        const inner = message.message as Record<string, unknown> | undefined;
        if (inner && typeof inner === "object" && inner.velmor === "save") {
          const waiter = this.svgWaiter;
          this.svgWaiter = null;
          waiter?.(str("data"));
          return;
        }
        const data = str("data");
        if (data === null) return;
        const format = str("format") ?? "drawio";
        this.exported(this.deps.saveFile(this.deps.path, str("filename") ?? `diagram.${format}`, exportBase64(data)));
        return;
      }
      case "velmor-trouble": {
        const what = str("what");
        if (what !== null && this.troubles.length < MAX_TROUBLES && !this.troubles.includes(what)) {
          this.troubles = [...this.troubles, what];
          this.changed();
        }
        return;
      }
      case "velmor-download": {
        const name = str("name");
        const data = str("data");
        if (name !== null && data !== null) this.exported(this.deps.saveFile(this.deps.path, name, data));
        return;
      }
      case "velmor-print": {
        const html = str("html");
        if (html === null) return;
        this.setStatus("Making the PDF…");
        this.exported(this.deps.savePdf(this.deps.path, html));
        return;
      }
      case "velmor-error": {
        const text = str("message");
        if (text !== null) this.setStatus(text);
        return;
      }
      case "velmor-features":
        this.present = message.present === true;
        this.changed();
        return;
      case "velmor-open-link": {
        const url = str("url");
        if (url !== null && /^https?:\/\//i.test(url)) this.deps.openExternal(url);
        return;
      }
    }
  }

  private exported(result: Promise<string | null>): void {
    result.then(
      (chosen) => {
        if (chosen) this.setStatus(`Exported ${fileNameOf(chosen)}`);
        else if (this.status === "Making the PDF…") this.setStatus("Ready");
      },
      (e: unknown) => this.setStatus(`Could not export: ${messageOf(e)}`),
    );
  }

  private sendLoad(): void {
    this.deps.post(JSON.stringify({ action: "load", xml: this.initialXml ?? "", autosave: 1, exportProtocol: true }));
  }

  private takeDrawing(xml: string): void {
    this.pendingXml = xml;
    this.drawings++;
  }

  private scheduleDraft(): void {
    if (this.draftTimer) clearTimeout(this.draftTimer);
    this.draftTimer = setTimeout(() => {
      this.draftTimer = null;
      this.deps.onDraft(this.pendingXml);
    }, DRAFT_DELAY_MS);
  }

  private draftNone(): void {
    if (this.draftTimer) clearTimeout(this.draftTimer);
    this.draftTimer = null;
    this.deps.onDraft(null);
  }

  present_(): void {
    this.deps.post({ velmor: "present" });
  }

  // ---------------------------------------------------------------------------
  // The disk.

  /** "same", "gone", or the other text and its signature. A failure counts as the same. */
  private async checkDisk(): Promise<"same" | "gone" | { text: string; signature: Signature }> {
    try {
      const now = await this.deps.stat(this.deps.path);
      if (now === undefined) return "same";
      if (now === null) return this.diskSignature === null ? "same" : "gone";
      if (sameSignature(now, this.diskSignature)) return "same";
      const text = await this.deps.read(this.deps.path);
      if (text === this.diskText) {
        this.diskSignature = now;
        return "same";
      }
      return { text, signature: now };
    } catch {
      return "same";
    }
  }

  private openConflict(change: "gone" | { text: string; signature: Signature }): void {
    this.conflict = change === "gone" ? { kind: "deleted" } : { kind: "modified", text: change.text, signature: change.signature };
    this.saveState = "conflict";
    this.changed();
  }

  /** One turn of the outside-change watch. */
  async watchTurn(): Promise<void> {
    if (this.conflict || this.saving || !this.watching) return;
    const change = await this.checkDisk();
    if (change === "same" || this.conflict || this.saving) return;
    if (change === "gone" || this.pendingXml !== null) {
      this.openConflict(change);
      return;
    }
    this.deps.fileChanged(this.deps.path);
    try {
      this.reload(change.text, change.signature);
      this.setStatus(`${this.name} was changed outside Velmor. The editor now shows that version.`);
    } catch (e) {
      this.openConflict(change);
      this.setStatus(`${this.name} was changed outside Velmor and can't be read: ${messageOf(e)}`);
    }
  }

  /** The editor shows `text` as the file now holds it; throws when it cannot be read. */
  private reload(text: string, signature: Signature): void {
    const xml = isBlankText(text) ? "" : parseDiagram(text).xml;
    this.pendingXml = null;
    this.draftNone();
    this.diskText = text;
    this.diskSignature = signature;
    this.initialXml = xml;
    this.sendLoad();
    this.saveState = "idle";
    this.conflict = null;
    this.changed();
  }

  // ---------------------------------------------------------------------------
  // Saving.

  private askForSvg(): Promise<string> {
    return new Promise<string>((resolve, reject) => {
      const timer = setTimeout(() => {
        if (this.svgWaiter === answer) this.svgWaiter = null;
        reject(new Error("The editor did not hand back the picture."));
      }, SVG_WAIT_MS);
      const answer = (data: string | null) => {
        clearTimeout(timer);
        if (data === null) reject(new Error("The editor did not hand back the picture."));
        else resolve(data);
      };
      this.svgWaiter = answer;
      this.deps.post(JSON.stringify({ action: "export", format: "xmlsvg", velmor: "save" }));
    });
  }

  private async saveOnce(): Promise<void> {
    if (this.pendingXml === null || this.conflict) return;
    const change = await this.checkDisk();
    if (change !== "same") {
      this.openConflict(change);
      return;
    }
    const xml = this.pendingXml;
    const seen = this.drawings;
    this.pendingXml = null;
    this.saveState = "saving";
    this.changed();
    try {
      const text = this.isSvg ? dataAddressText(await this.askForSvg()) : xml;
      await this.deps.write(this.deps.path, text);
      this.diskText = text.replace(/\r\n?/g, "\n");
      try {
        this.diskSignature = await this.deps.stat(this.deps.path);
      } catch {
        this.diskSignature = undefined;
      }
      if (this.drawings === seen) {
        this.draftNone();
        this.saveState = "saved";
      } else {
        this.saveState = "dirty";
      }
      this.changed();
    } catch (e) {
      if (this.drawings === seen) this.pendingXml = xml;
      this.saveState = "error";
      this.setStatus(`Could not save ${this.name}: ${messageOf(e)}`);
    }
  }

  /** Waits for a running save, then saves what is pending. True when nothing is left unsaved. */
  async flush(): Promise<boolean> {
    while (this.saving) await this.saving;
    if (this.pendingXml !== null && !this.conflict) {
      const run = this.saveOnce();
      this.saving = run;
      try {
        await run;
      } finally {
        this.saving = null;
      }
    }
    return this.pendingXml === null && !this.conflict;
  }

  // ---------------------------------------------------------------------------
  // The bars.

  keepMine(): void {
    if (this.conflict?.kind !== "modified") return;
    this.diskText = this.conflict.text;
    this.diskSignature = this.conflict.signature;
    this.conflict = null;
    this.saveState = this.pendingXml !== null ? "dirty" : "idle";
    this.changed();
  }

  useOther(): void {
    if (this.conflict?.kind !== "modified") return;
    const { text, signature } = this.conflict;
    try {
      this.reload(text, signature);
    } catch (e) {
      this.setStatus(`The other version of ${this.name} can't be read: ${messageOf(e)}`);
    }
  }

  async saveAgain(): Promise<void> {
    if (this.conflict?.kind !== "deleted") return;
    this.diskText = null;
    this.diskSignature = null;
    this.pendingXml = this.pendingXml ?? this.initialXml ?? "";
    this.conflict = null;
    this.saveState = "dirty";
    this.changed();
    await this.flush();
  }

  leaveDeleted(): void {
    if (this.conflict?.kind !== "deleted") return;
    this.pendingXml = null;
    this.draftNone();
    this.deps.onDone();
  }

  /** The toolbar's View. */
  leave(): void {
    if (this.conflict) {
      this.setStatus("Choose which version of the diagram to keep first");
      return;
    }
    if (this.pendingXml !== null) {
      this.leaveAsked = true;
      this.changed();
      return;
    }
    this.deps.onDone();
  }

  async leaveSaving(): Promise<void> {
    this.leaveAsked = false;
    this.changed();
    if (await this.flush()) this.deps.onDone();
  }

  leaveDiscarding(): void {
    this.leaveAsked = false;
    this.pendingXml = null;
    this.draftNone();
    this.deps.onDone();
  }

  cancelLeave(): void {
    this.leaveAsked = false;
    this.changed();
  }
}
