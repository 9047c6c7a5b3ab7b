import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DRAFT_DELAY_MS, EditorSession, MAX_TROUBLES, START_LIMIT_MS, SVG_WAIT_MS, dataAddressText, exportBase64 } from "./editorSession";
import type { Signature } from "./diagramWatch";

const XML = `<mxfile><diagram name="P"><mxGraphModel><root><mxCell id="0"/></root></mxGraphModel></diagram></mxfile>`;

/** A stand-in disk holding one file, and a session over it with every effect recorded. */
function rig(path = "/v/flow.drawio", text = XML) {
  const disk = { text: text as string | null, mtime: 1 };
  const sent: (string | object)[] = [];
  const drafts: (string | null)[] = [];
  const statuses: string[] = [];
  const written: string[] = [];
  let writeGate: Promise<void> | null = null;
  let done = 0;
  const sig = (): Signature => (disk.text === null ? null : { mtime: disk.mtime, size: disk.text.length });
  const session = new EditorSession({
    path,
    post: (m) => sent.push(m),
    stat: async () => sig(),
    read: async () => {
      if (disk.text === null) throw "No such file (os error 2)";
      return disk.text;
    },
    write: async (_p, t) => {
      if (writeGate) await writeGate;
      written.push(t);
      disk.text = t;
      disk.mtime++;
    },
    fileChanged: vi.fn(),
    openExternal: vi.fn(),
    saveFile: vi.fn(async () => "/v/out.png"),
    savePdf: vi.fn(async () => "/v/out.pdf"),
    onDraft: (x) => drafts.push(x),
    onStatus: (s) => statuses.push(s),
    onDone: () => done++,
    onChange: () => undefined,
  });
  const say = (message: object) => session.receive(JSON.stringify(message));
  const editorSays = () => sent.filter((m): m is string => typeof m === "string").map((m) => JSON.parse(m) as Record<string, unknown>);
  return {
    session,
    disk,
    sent,
    drafts,
    statuses,
    written,
    say,
    editorSays,
    done: () => done,
    holdWrites: () => {
      let release!: () => void;
      writeGate = new Promise((r) => (release = r));
      return () => {
        writeGate = null;
        release();
      };
    },
    outsideEdit: (t: string | null) => {
      disk.text = t;
      disk.mtime += 10;
    },
  };
}

async function flushAll() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

describe("the editor session", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("configures once, loads once, and takes the file's XML or the tab's draft", async () => {
    const r = rig();
    await r.session.open(null);
    r.say({ event: "configure" });
    r.say({ event: "configure" });
    r.say({ event: "init" });
    r.say({ event: "init" });
    const said = r.editorSays();
    expect(said.filter((m) => m.action === "configure")).toHaveLength(1);
    expect(said.filter((m) => m.action === "load")).toEqual([{ action: "load", xml: XML, autosave: 1, exportProtocol: true }]);

    const drafted = rig();
    await drafted.session.open("<mxfile>draft</mxfile>");
    expect(drafted.session.saveState).toBe("dirty");
    drafted.say({ event: "init" });
    expect(drafted.editorSays()[0]).toMatchObject({ action: "load", xml: "<mxfile>draft</mxfile>" });

    const blank = rig("/v/new.drawio", "  \n");
    await blank.session.open(null);
    blank.say({ event: "init" });
    expect(blank.editorSays()[0]).toMatchObject({ action: "load", xml: "" });
  });

  it("ignores what is not a JSON object string", async () => {
    const r = rig();
    await r.session.open(null);
    for (const data of [{ event: "init" }, "not json", "[1]", "null", 42]) r.session.receive(data);
    expect(r.sent).toEqual([]);
  });

  it("reports the draft 400 ms after the last autosave, and none at once after a save", async () => {
    const r = rig();
    await r.session.open(null);
    r.say({ event: "autosave", xml: "<a/>" });
    vi.advanceTimersByTime(DRAFT_DELAY_MS - 1);
    r.say({ event: "autosave", xml: "<b/>" });
    vi.advanceTimersByTime(DRAFT_DELAY_MS - 1);
    expect(r.drafts).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(r.drafts).toEqual(["<b/>"]);
    expect(r.session.saveState).toBe("dirty");
    r.say({ event: "autosave", xml: "<c/>" });
    await r.session.flush();
    expect(r.written).toEqual(["<c/>"]);
    expect(r.drafts).toEqual(["<b/>", null]);
    vi.advanceTimersByTime(DRAFT_DELAY_MS);
    expect(r.drafts).toEqual(["<b/>", null]);
    expect(r.session.saveState).toBe("saved");
  });

  it("reports a start overdue after 25 s with at most 8 distinct troubles", async () => {
    const r = rig();
    await r.session.open(null);
    r.session.addressLoaded();
    for (let i = 0; i < 10; i++) r.say({ event: "velmor-trouble", what: `blocked script-src t${i % 9}.js` });
    vi.advanceTimersByTime(START_LIMIT_MS - 1);
    expect(r.session.overdue).toBe(false);
    vi.advanceTimersByTime(1);
    expect(r.session.overdue).toBe(true);
    expect(r.session.troubles).toHaveLength(MAX_TROUBLES);
    expect(r.session.overdueText()).toBe(
      "The diagram editor did not start. Close this tab and open the diagram again. If it keeps happening, send us this: " +
        Array.from({ length: 8 }, (_, i) => `blocked script-src t${i}.js`).join(" | "),
    );
    r.say({ event: "init" });
    expect(r.session.overdue).toBe(false);
    expect(rig().session.overdueText()).toMatch(/send us this: no report from the editor$/);
  });

  it("saves an SVG file from the editor's picture, and keeps the drawing when none comes in 15 s", async () => {
    const r = rig("/v/flow.drawio.svg", `<svg xmlns="http://www.w3.org/2000/svg" content="${XML.replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;")}"/>`);
    await r.session.open(null);
    r.say({ event: "autosave", xml: "<new/>" });
    const first = r.session.flush();
    await flushAll();
    expect(r.editorSays().at(-1)).toEqual({ action: "export", format: "xmlsvg", velmor: "save" });
    vi.advanceTimersByTime(SVG_WAIT_MS);
    expect(await first).toBe(false);
    expect(r.written).toEqual([]);
    expect(r.session.pendingXml).toBe("<new/>");
    expect(r.session.saveState).toBe("error");
    expect(r.statuses.at(-1)).toBe("Could not save flow.drawio.svg: The editor did not hand back the picture.");
    expect(r.session.canSave).toBe(true);

    const second = r.session.flush();
    await flushAll();
    const picture = `<svg content="x">é</svg>`;
    r.say({ event: "export", data: `data:image/svg+xml;base64,${btoa(String.fromCharCode(...new TextEncoder().encode(picture)))}`, message: { velmor: "save" } });
    expect(await second).toBe(true);
    expect(r.written).toEqual([picture]);
  });

  it("keeps a drawing that arrived during a save pending, and runs saves one at a time", async () => {
    const r = rig();
    await r.session.open(null);
    r.say({ event: "autosave", xml: "<one/>" });
    const release = r.holdWrites();
    const first = r.session.flush();
    await flushAll();
    expect(r.session.saveState).toBe("saving");
    r.say({ event: "save", xml: "<two/>" }); // the editor's own save waits for the running one
    release();
    expect(await first).toBe(false);
    await flushAll();
    await r.session.flush();
    expect(r.written).toEqual(["<one/>", "<two/>"]);
    expect(r.session.saveState).toBe("saved");
  });

  it("opens the modified conflict instead of overwriting an outside change, until Keep mine", async () => {
    const r = rig();
    await r.session.open(null);
    r.session.addressLoaded();
    r.say({ event: "autosave", xml: "<mine/>" });
    r.outsideEdit("<mxfile><diagram/></mxfile>");
    expect(await r.session.flush()).toBe(false);
    expect(r.written).toEqual([]);
    expect(r.session.conflict).toMatchObject({ kind: "modified", text: "<mxfile><diagram/></mxfile>" });
    expect(r.session.saveState).toBe("conflict");
    expect(r.session.canSave).toBe(false);
    r.session.leave();
    expect(r.statuses.at(-1)).toBe("Choose which version of the diagram to keep first");
    expect(r.done()).toBe(0);

    r.session.keepMine();
    expect(r.session.saveState).toBe("dirty");
    expect(await r.session.flush()).toBe(true);
    expect(r.written).toEqual(["<mine/>"]);
  });

  it("reloads an outside change when nothing is pending, and opens the deleted conflict when the file goes", async () => {
    const r = rig();
    await r.session.open(null);
    r.session.addressLoaded();
    r.say({ event: "init" });
    const other = `<mxfile><diagram name="Other"/></mxfile>`;
    r.outsideEdit(other);
    await r.session.watchTurn();
    expect(r.editorSays().at(-1)).toMatchObject({ action: "load", xml: other });
    expect(r.statuses.at(-1)).toBe("flow.drawio was changed outside Velmor. The editor now shows that version.");
    expect(r.session.saveState).toBe("idle");

    r.outsideEdit(null);
    await r.session.watchTurn();
    expect(r.session.conflict).toEqual({ kind: "deleted" });
    await r.session.saveAgain();
    expect(r.written).toEqual([other]);
    expect(r.session.conflict).toBeNull();
  });

  it("lets Use the other version reload, and keeps the conflict when that version can't be read", async () => {
    const r = rig();
    await r.session.open(null);
    r.session.addressLoaded();
    r.say({ event: "autosave", xml: "<mine/>" });
    r.outsideEdit("<not a diagram");
    await r.session.watchTurn();
    expect(r.session.conflict?.kind).toBe("modified");
    r.session.useOther();
    expect(r.session.conflict?.kind).toBe("modified");
    expect(r.statuses.at(-1)).toMatch(/^The other version of flow.drawio can't be read: /);
    expect(r.session.pendingXml).toBe("<mine/>");
  });

  it("asks before leaving with unsaved changes: Save leaves only once written, Don't save drops the draft", async () => {
    const r = rig();
    await r.session.open(null);
    r.say({ event: "autosave", xml: "<mine/>" });
    r.session.leave();
    expect(r.session.leaveAsked).toBe(true);
    r.session.cancelLeave();
    expect(r.done()).toBe(0);
    r.session.leave();
    await r.session.leaveSaving();
    expect(r.written).toEqual(["<mine/>"]);
    expect(r.done()).toBe(1);

    const d = rig();
    await d.session.open(null);
    d.say({ event: "autosave", xml: "<mine/>" });
    d.session.leave();
    d.session.leaveDiscarding();
    expect(d.written).toEqual([]);
    expect(d.drafts.at(-1)).toBeNull();
    expect(d.done()).toBe(1);
  });

  it("hands the bridge's downloads, print pages and links on, and opens only web links", async () => {
    const r = rig();
    await r.session.open(null);
    r.say({ event: "velmor-download", name: ".png", data: "AAAA" });
    r.say({ event: "velmor-print", html: "<!DOCTYPE html>\n<html></html>" });
    r.say({ event: "export", format: "xml", data: "data:text/xml,%3Ca%2F%3E" });
    for (const url of ["https://x.test/", "HTTP://x.test/a", "javascript:alert(1)", "file:///etc/passwd", "mailto:a@b"]) r.say({ event: "velmor-open-link", url });
    await flushAll();
    const deps = (r.session as unknown as { deps: Record<string, ReturnType<typeof vi.fn>> }).deps;
    expect(deps.saveFile.mock.calls).toEqual([
      ["/v/flow.drawio", ".png", "AAAA"],
      ["/v/flow.drawio", "diagram.xml", btoa("<a/>")],
    ]);
    expect(deps.savePdf).toHaveBeenCalledWith("/v/flow.drawio", "<!DOCTYPE html>\n<html></html>");
    expect(deps.openExternal.mock.calls).toEqual([["https://x.test/"], ["HTTP://x.test/a"]]);
    expect(r.statuses).toContain("Exported out.png");
  });
});

describe("data addresses", () => {
  it("reads and re-encodes them as the file's bytes", () => {
    expect(dataAddressText("data:image/svg+xml;charset=utf-8,%3Csvg%2F%3E")).toBe("<svg/>");
    expect(dataAddressText(`data:image/svg+xml;base64,${btoa("<svg/>")}`)).toBe("<svg/>");
    expect(exportBase64("data:image/png;base64,iVBORw0=")).toBe("iVBORw0=");
    expect(atob(exportBase64("plain é"))).toBe(String.fromCharCode(...new TextEncoder().encode("plain é")));
  });
});
