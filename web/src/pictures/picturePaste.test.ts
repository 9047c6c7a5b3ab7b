// Paste, browse and the save step against a fake core.
import { afterEach, describe, expect, it } from "vitest";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { browseForImage, pasteInto, type PasteInput } from "./picturePaste";
import { movePicturesOnSave } from "../documents/savePictures";
import type { DocumentRecord } from "../documents/documents";

let ipc: FakeIpc | null = null;
afterEach(() => {
  ipc?.remove();
  ipc = null;
});

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3, 4]);
const pngFile = (bytes = PNG) => new Blob([bytes], { type: "image/png" });
const settings = { pasteWebAsMarkdown: true, htmlImageMaxMB: 2 };
const input = (over: Partial<PasteInput>): PasteInput => ({ html: "", file: null, ...over });

function core(web: Record<string, Uint8Array> = {}) {
  let rid = 0;
  const urls = new Map<number, string>();
  return installFakeIpc({
    save_image_bytes: (a) => `${a.stem}.${a.ext}`,
    copy_file_into: (a) => String(a.src).slice(String(a.src).lastIndexOf("/") + 1),
    "plugin:http|fetch": (a) => (urls.set(++rid, a.url as string), rid),
    "plugin:http|fetch_send": (a) => {
      const url = urls.get(a.rid as number)!;
      if (!web[url]) throw `The request to ${url} timed out.`;
      return { status: 200, statusText: "", url, headers: [["content-type", "image/png"]], rid: a.rid };
    },
    "plugin:http|fetch_read_body": (a) => btoa(String.fromCharCode(...web[urls.get(a.rid as number)!])),
    write_text_file: () => null,
    file_stat: () => ({ mtime_ms: 1, size: 1 }),
  });
}

describe("pasting", () => {
  it.each([
    // [target path, input, insert, status]
    ["/v/n.md", input({ file: pngFile() }), "![](assets/pasted.png)", "Pasted image into ./assets"],
    [null, input({ file: pngFile() }), `![](data:image/png;base64,${btoa(String.fromCharCode(...PNG))})`, "Image embedded. It moves to ./assets when you save"],
    ["/v/n.md", input({ readPicture: async () => ({ base64: "QUJD", ext: "png", bytes: 3 }) }), "![](assets/pasted.png)", "Pasted image into ./assets"],
    ["/v/n.md", input({ readPicture: async () => null }), null, null],
    ["/v/n.md", input({ html: "<h2>Title</h2><p>a_b</p>" }), "## Title\n\na_b", "Pasted web content as Markdown"],
  ])("into %j", async (path, given, insert, status) => {
    ipc = core();
    const r = await pasteInto({ path, kind: "markdown" }, given, settings);
    expect(r.insert).toBe(insert);
    expect(r.status).toBe(status);
  });

  it("web content with a picture used twice saves it once; a slow one counts as failed", async () => {
    ipc = core({ "http://127.0.0.1:8/p.png": PNG });
    const html = '<p>x</p><img src="http://127.0.0.1:8/p.png"><img src="http://127.0.0.1:8/p.png"><img src="http://127.0.0.1:8/drip.png">';
    const r = await pasteInto({ path: "/v/n.md", kind: "markdown" }, input({ html }), settings);
    expect(r.status).toBe("Pasted web content, 1 image(s) saved, 1 failed");
    expect(r.insert).toBe("x\n\n![](assets/pasted.png)![](assets/pasted.png)![](http://127.0.0.1:8/drip.png)");
    // Without a folder the web pictures wait for the first save.
    const unsaved = await pasteInto({ path: null, kind: "markdown" }, input({ html }), settings);
    expect(unsaved.pendingWeb).toEqual(["http://127.0.0.1:8/p.png", "http://127.0.0.1:8/drip.png"]);
    expect(unsaved.status).toBe("Pasted as Markdown. Its pictures are downloaded when you save the note");
  });

  it("pictures with local addresses keep them as written, taken from the copy as the other program wrote it", async () => {
    ipc = core();
    const written = '<p>x</p><img src="file:///home/u/shots/marker.png" alt="m"><img src="velmor-asset://localhost/%2Fv%2Fassets%2Fa.png">';
    // What the web view hands over for that copy: the local addresses are gone.
    const handed = '<p>x</p><img alt="m"><img>';
    const expected = "x\n\n![m](file:///home/u/shots/marker.png)![](velmor-asset://localhost/%2Fv%2Fassets%2Fa.png)";
    for (const path of ["/v/n.md", null]) {
      const r = await pasteInto({ path, kind: "markdown" }, input({ html: handed, readHtml: async () => written }), settings);
      expect([r.insert, r.status]).toEqual([expected, "Pasted web content as Markdown"]);
    }
    // Never fetched, never saved.
    expect(ipc.callsTo("plugin:http|fetch")).toEqual([]);
    expect(ipc.callsTo("save_image_bytes")).toEqual([]);
    // When the clipboard cannot be read again, the handed-over copy is used.
    for (const readHtml of [async () => "", async () => Promise.reject(new Error("no display"))]) {
      const r = await pasteInto({ path: "/v/n.md", kind: "markdown" }, input({ html: handed, readHtml }), settings);
      expect(r.insert).toBe("x");
    }
  });

  it("an HTML file embeds pictures up to its limit and names the limit when one is larger", async () => {
    ipc = core({ "http://127.0.0.1:8/p.png": PNG });
    // A limit of a quarter megabyte keeps the fixture small; the rule is the same.
    const quarter = { ...settings, htmlImageMaxMB: 0.25 };
    const big = new Uint8Array(262144 + 1);
    big.set(PNG);
    const refused = await pasteInto({ path: "/v/page.html", kind: "html" }, input({ file: pngFile(big) }), quarter);
    expect(refused).toEqual({ insert: null, status: "Image too large to embed (> 0.25 MB). Raise the limit in Settings, Paste" });
    const exact = await pasteInto({ path: "/v/page.html", kind: "html" }, input({ file: pngFile(big.subarray(0, 262144)) }), quarter);
    expect(exact.status).toBe("Embedded image (base64)");
    const small = await pasteInto({ path: "/v/page.html", kind: "html" }, input({ file: pngFile() }), settings);
    expect(small.insert).toMatch(/^<img src="data:image\/png;base64,[^"]+" alt="" \/>$/);
    const page = await pasteInto(
      { path: "/v/page.html", kind: "html" },
      input({ html: '<p>a</p><img src="http://127.0.0.1:8/p.png"><img src="http://127.0.0.1:8/gone.png">' }),
      settings,
    );
    expect(page.status).toBe("Pasted HTML, 1 image(s) embedded, 1 kept as URL");
    expect(page.insert).toContain('src="http://127.0.0.1:8/gone.png"');
    expect(ipc.callsTo("plugin:http|fetch").at(-1)).toMatchObject({ maxBytes: 2 * 1048576 });
  });
});

describe("browsing for a picture", () => {
  it.each([
    ["/v/notes/n.md", "/v/notes/img/p.png", "img/p.png", []],
    // Another letter case is another folder: the picture is copied.
    ["/v/notes/n.md", "/v/Notes/p.png", "assets/p.png", [["/v/Notes/p.png", "/v/notes/assets"]]],
    ["/v/notes/n.md", "/elsewhere/p.png", "assets/p.png", [["/elsewhere/p.png", "/v/notes/assets"]]],
  ])("for %j picking %j answers %j", async (doc, picked, answer, copies) => {
    ipc = core();
    expect(await browseForImage({ path: doc }, () => undefined, async () => picked)).toBe(answer);
    expect(ipc.callsTo("copy_file_into").map((a) => [a.src, a.destDir])).toEqual(copies);
  });

  it("a cancelled pick answers nothing; a failed copy shows the core's message", async () => {
    ipc = installFakeIpc({
      copy_file_into: () => {
        throw "No such file or directory (os error 2)";
      },
    });
    const statuses: string[] = [];
    expect(await browseForImage({ path: "/v/n.md" }, (t) => statuses.push(t), async () => null)).toBeNull();
    expect(await browseForImage({ path: "/v/n.md" }, (t) => statuses.push(t), async () => "/x/p.png")).toBeNull();
    expect(statuses).toEqual(["No such file or directory (os error 2)"]);
  });
});

describe("the save step", () => {
  const record = (path: string, content: string): DocumentRecord => ({ name: "n.md", path, content, savedContent: content, dirty: false, diskMtime: 1, diskSize: 1 });

  it("a first save moves embedded pictures and writes the note again", async () => {
    ipc = core();
    const r = await movePicturesOnSave(null, record("/v/n.md", "![](data:image/png;base64,QUJD)\n"));
    expect(r.record.content).toBe("![](assets/image.png)\n");
    expect(r.note).toBe(", 1 picture(s) moved to ./assets");
    expect(ipc.callsTo("write_text_file")).toEqual([{ path: "/v/n.md", content: "![](assets/image.png)\n" }]);
  });

  it("a Save As within the folder, or of a text file, leaves the record alone", async () => {
    ipc = core();
    for (const [old, rec] of [
      ["/v/a.md", record("/v/b.md", "![](assets/p.png)")],
      [null, record("/v/n.txt", "![](data:image/png;base64,QUJD)")],
    ] as const) {
      const r = await movePicturesOnSave(old, rec);
      expect(r).toEqual({ record: rec, note: "" });
    }
    expect(ipc.callsTo("write_text_file")).toEqual([]);
  });
});
