// Pictures against a fake core: resolving sources, reading bytes, the
// conversion of pasted HTML, and the rewrites a save or a paste makes.
import { afterEach, describe, expect, it } from "vitest";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { dataUriBytes, extFromMime, formatBytes, sniffImageExt } from "./imageData";
import { classifyHtml, fetchImageData, firstImageSrc, htmlToMarkdown, localizeImages } from "./htmlImages";
import { imageFileChanged, resolveImageFsPath, resolveImageUrl, trackImage } from "./imageUrls";
import { applyReplacements, copyImagesForMove, extractEmbeddedImages, imageRefs, isRelativeImage } from "./noteImages";

let ipc: FakeIpc | null = null;
afterEach(() => {
  ipc?.remove();
  ipc = null;
});

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13];
const JPEG = [0xff, 0xd8, 0xff, 0xe0, 0, 16];
const b64 = (bytes: number[] | string) => btoa(typeof bytes === "string" ? bytes : String.fromCharCode(...bytes));

interface Served {
  status?: number;
  type?: string;
  body: number[] | string;
}

/** A fake core whose web answers come from `web` and whose saves are recorded with the core's numbering. */
function fakeCore(web: Record<string, Served | string> = {}) {
  const taken = new Map<string, Set<string>>();
  let nextRid = 1;
  const pending = new Map<number, string>();
  return installFakeIpc({
    "plugin:http|fetch": (a) => {
      const rid = nextRid++;
      pending.set(rid, a.url as string);
      return rid;
    },
    "plugin:http|fetch_send": (a) => {
      const url = pending.get(a.rid as number)!;
      const served = web[url];
      if (served === undefined) throw `The request to ${url} failed: Could not connect to server`;
      if (typeof served === "string") throw served;
      return {
        status: served.status ?? 200,
        statusText: "",
        url,
        headers: served.type ? [["content-type", served.type]] : [],
        rid: a.rid,
      };
    },
    "plugin:http|fetch_read_body": (a) => b64((web[pending.get(a.rid as number)!] as Served).body),
    save_image_bytes: (a) => {
      const dir = a.destDir as string;
      const names = taken.get(dir) ?? new Set<string>();
      taken.set(dir, names);
      let name = `${a.stem}.${a.ext}`;
      for (let i = 1; names.has(name); i++) name = `${a.stem}-${i}.${a.ext}`;
      names.add(name);
      return name;
    },
    copy_file_into: (a) => (a.src as string).slice((a.src as string).lastIndexOf("/") + 1),
    file_stat: () => ({ mtime_ms: 1700000000123.7, size: 2048 }),
  });
}

describe("resolveImageFsPath", () => {
  it.each([
    ["pic.png", "/v/notes/a.md", "/v/notes/pic.png"],
    ["./img/p.png", "/v/notes/a.md", "/v/notes/img/p.png"],
    ["../p.png", "/v/notes/a.md", "/v/p.png"],
    ["my%20pic.png", "/v/notes/a.md", "/v/notes/my%20pic.png"],
    ["img\\p.png", "/v/notes/a.md", "/v/notes/img/p.png"],
    ["  Pic.PNG ", "/v/Notes/a.md", "/v/Notes/Pic.PNG"],
    ["../../p.png", "/v/notes/a.md", null],
    ["img//p.png", "/v/notes/a.md", null],
    ["img/./p.png", "/v/notes/a.md", null],
    ["img/../../p.png", "/v/notes/a.md", null],
    ["/abs/p.png", "/v/notes/a.md", null],
    ["C:\\p.png", "/v/notes/a.md", null],
    ["\\\\server\\p.png", "/v/notes/a.md", null],
    ["   ", "/v/notes/a.md", null],
    ["pic.png", null, null],
    ["", "/v/a.md", null],
    ["../p.png", "a.md", null],
  ])("%j against %j gives %j", (src, doc, want) => {
    expect(resolveImageFsPath(src, doc)).toBe(want);
  });
});

describe("resolveImageUrl and reloading", () => {
  it("is null outside the shell, bare for a plain file, stamped for diagrams and rewritten files", async () => {
    expect(await resolveImageUrl("p.png", "/v/a.md")).toBeNull();
    ipc = fakeCore();
    const asset = (p: string) => `velmor-asset://localhost/${encodeURIComponent(p)}`;
    expect(await resolveImageUrl("p.png", "/v/a.md")).toBe(asset("/v/p.png"));
    expect(await resolveImageUrl("d.DRAWIO.svg", "/v/a.md")).toBe(`${asset("/v/d.DRAWIO.svg")}?v=1700000000123-2048`);
    expect(await resolveImageUrl("../../x.png", "/v/a.md")).toBeNull();

    const img = document.createElement("img");
    document.body.append(img);
    trackImage(img, "d.drawio.svg", "/v/a.md");
    // The report may spell the path with doubled slashes; the stamp comes first.
    imageFileChanged("/v//d.drawio.svg");
    const url = await resolveImageUrl("d.drawio.svg", "/v/a.md");
    expect(url).toMatch(new RegExp(`^${asset("/v/d.drawio.svg").replace(/[.?]/g, "\\$&")}\\?v=\\d+-1700000000123-2048$`));
    await expect.poll(() => img.src).toBe(url);
    // Another letter case is another file: its report leaves this picture alone.
    img.src = "about:blank";
    imageFileChanged("/v/D.drawio.svg");
    expect(img.src).toBe("about:blank");
    img.remove();
  });

  it("adds its stamp to an address that already has a query, keeping that query whole", async () => {
    ipc = fakeCore();
    const keyed = (p: string) => `velmor-asset://localhost/${encodeURIComponent(p)}?k=0123abcd`;
    window.__VELMOR_IPC__!.convertFileSrc = keyed;
    expect(await resolveImageUrl("e.drawio.svg", "/v/a.md")).toBe(`${keyed("/v/e.drawio.svg")}&v=1700000000123-2048`);
    expect(await resolveImageUrl("p.png", "/v/a.md")).toBe(keyed("/v/p.png"));
  });
});

describe("media types and sizes", () => {
  it.each([
    ["image/png", "png"],
    ["IMAGE/JPEG", "jpg"],
    ["image/jpg", "jpg"],
    ["image/gif", "gif"],
    ["image/webp", "webp"],
    ["image/svg+xml", "svg"],
    ["image/bmp", "bmp"],
    ["image/avif", "avif"],
    ["image/x-icon", "ico"],
    ["image/vnd.microsoft.icon", "ico"],
    ["application/octet-stream", "png"],
    ["", "png"],
  ])("extFromMime(%j) is %j", (type, ext) => expect(extFromMime(type)).toBe(ext));

  it.each([
    ["data:image/png;base64,", 0],
    ["data:image/png;base64,QQ==", 1],
    ["data:image/png;base64,QUI=", 2],
    ["data:image/png;base64,QUJD", 3],
    ["data:image/png;base64,=", 0],
    ["no comma", 0],
  ])("dataUriBytes(%j) is %i", (uri, n) => expect(dataUriBytes(uri)).toBe(n));

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [3 * 1048576 + 419430, "3.4 MB"],
  ])("formatBytes(%i) is %j", (n, text) => expect(formatBytes(n)).toBe(text));

  it.each([
    [PNG, "png"],
    [JPEG, "jpg"],
    [[...new TextEncoder().encode("GIF89a....")], "gif"],
    [[...new TextEncoder().encode("RIFF\0\0\0\0WEBPVP8 ")], "webp"],
    [[0, 0, 0, 0x1c, ...new TextEncoder().encode("ftypavif")], "avif"],
    [[...new TextEncoder().encode('<?xml version="1.0"?>\n<!-- made --><svg xmlns="x">')], "svg"],
    [[...new TextEncoder().encode("<!DOCTYPE html><html><body>Please log in</body></html>")], null],
    [[...new TextEncoder().encode('{"error":"not found"}')], null],
    [[], null],
  ])("sniffs %#", (bytes, ext) => expect(sniffImageExt(new Uint8Array(bytes))).toBe(ext));
});

describe("htmlToMarkdown", () => {
  it.each([
    ["<h2>1. Intro</h2>", "## 1. Intro"],
    ["<h1>  </h1><p>x</p>", "x"],
    ["<p>my_var and _x_ a_</p>", "my_var and \\_x\\_ a\\_"],
    ["<p>เก_บ</p>", "เก_บ"],
    ["<ul><li>a</li><li>b</li></ul>", "-   a\n-   b"],
    ["<p><em>e</em> <strong>s</strong></p><hr>", "_e_ **s**\n\n---"],
    ['<pre class="language-js"><code>let a = 1;\n\n</code></pre>', "```js\nlet a = 1;\n```"],
    ['<pre><code class="lang-c++x">x</code></pre>', "```c\nx\n```"],
    ["<pre>a ```` b</pre>", "`````\na ```` b\n`````"],
    [
      "<table><thead><tr><th>A|B</th><th>1. x</th></tr></thead><tbody><tr><td>line<br>two</td><td>- y</td></tr></tbody></table>",
      "| A\\|B | 1. x |\n| --- | --- |\n| line<br>two | - y |",
    ],
    ["<p>a <del>b</del></p>", "a ~b~"],
  ])("%j", (html, md) => {
    expect(htmlToMarkdown(html)).toBe(md);
  });
});

describe("classifyHtml and firstImageSrc", () => {
  it.each([
    ["", "none"],
    ["   ", "none"],
    ['<img src="a.png">', "imageOnly"],
    ['<meta charset="utf-8"><img src="a.png"><img src="b.png">', "imageOnly"],
    ["<p></p>", "rich"],
    ['<p><img src="a.png"></p>', "rich"],
    ["text", "rich"],
    ["<div></div>", "none"],
  ])("%j is %j", (html, kind) => expect(classifyHtml(html)).toBe(kind));

  it("finds the first picture's src", () => {
    expect(firstImageSrc('<p>x</p><img src="one.png"><img src="two.png">')).toBe("one.png");
    expect(firstImageSrc("<p>none</p>")).toBeNull();
  });
});

describe("fetchImageData", () => {
  it("reads data URIs in base64 and in percent-encoded text", async () => {
    expect(await fetchImageData("data:image/png;BASE64,QUJD")).toEqual({ base64: "QUJD", ext: "png", bytes: 3 });
    expect(await fetchImageData("data:image/svg+xml,%3Csvg%3E%C3%A9")).toEqual({ base64: b64("<svg>\xc3\xa9"), ext: "svg", bytes: 7 });
    expect(await fetchImageData("data:;base64,QQ==")).toMatchObject({ ext: "png" });
    expect(await fetchImageData("data:image/png;base64")).toBeNull();
    expect(await fetchImageData("data:text/plain,%E0%A4%A")).toBeNull();
  });

  it("reads web pictures through the core with the picture limits and refuses what is no picture", async () => {
    ipc = fakeCore({
      "https://x.test/a.png": { type: "image/png", body: PNG },
      "https://x.test/photo": { type: "image/jpeg; charset=binary", body: JPEG },
      "https://x.test/mislabelled.png": { type: "image/png", body: JPEG },
      "https://x.test/login.png": { type: "text/html", body: "<html><body>Sign in</body></html>" },
      "https://x.test/gone.png": { status: 404, type: "image/png", body: PNG },
      "https://x.test/huge.png": "The answer from https://x.test/huge.png is larger than 25 MB.",
      "https://x.test/drip.png": "The request to https://x.test/drip.png timed out.",
    });
    expect(await fetchImageData("HTTPS://x.test/a.png".replace("HTTPS", "https"))).toEqual({ base64: b64(PNG), ext: "png", bytes: PNG.length });
    const [sent] = ipc.callsTo("plugin:http|fetch");
    expect(sent).toMatchObject({ timeout: 30000, connectTimeout: 15000, maxBytes: 25 * 1024 * 1024 });
    expect(await fetchImageData("https://x.test/photo")).toMatchObject({ ext: "jpg" });
    expect(await fetchImageData("https://x.test/mislabelled.png")).toMatchObject({ ext: "jpg" });
    for (const url of ["login.png", "gone.png", "huge.png", "drip.png", "never-served.png"]) {
      expect(await fetchImageData(`https://x.test/${url}`), url).toBeNull();
    }
    // An HTML file's own lower limit goes to the core.
    await fetchImageData("https://x.test/a.png", { maxBytes: 2 * 1048576 });
    expect(ipc.callsTo("plugin:http|fetch").at(-1)).toMatchObject({ maxBytes: 2 * 1048576 });
    // Other schemes never reach the core.
    const before = ipc.callsTo("plugin:http|fetch").length;
    for (const src of ["file:///etc/passwd", "ftp://x.test/a.png", "assets/a.png", "blob:x"]) {
      expect(await fetchImageData(src)).toBeNull();
    }
    expect(ipc.callsTo("plugin:http|fetch").length).toBe(before);
  });
});

describe("localizeImages", () => {
  it("saves each distinct web picture once, skips assets, and counts failures", async () => {
    ipc = fakeCore({
      "http://127.0.0.1:9/p.png": { type: "image/png", body: PNG },
      "http://127.0.0.1:9/big.png": "The answer from http://127.0.0.1:9/big.png is larger than 25 MB.",
    });
    const md = [
      "![one](http://127.0.0.1:9/p.png)",
      '![two](<http://127.0.0.1:9/p.png> "t")',
      "![kept](assets/old.png)",
      "![big](http://127.0.0.1:9/big.png)",
      "![local](missing/file.png)",
      "![e](data:image/png;base64,QUJD)",
    ].join("\n");
    const out = await localizeImages(md, "/v/notes/assets");
    expect(out.markdown).toBe(
      [
        "![one](assets/pasted.png)",
        '![two](assets/pasted.png "t")',
        "![kept](assets/old.png)",
        "![big](http://127.0.0.1:9/big.png)",
        "![local](missing/file.png)",
        "![e](assets/pasted-1.png)",
      ].join("\n"),
    );
    expect(out).toMatchObject({ saved: 2, failed: 1 });
    expect(ipc.callsTo("plugin:http|fetch").map((a) => a.url)).toEqual(["http://127.0.0.1:9/p.png", "http://127.0.0.1:9/big.png"]);
    expect(ipc.callsTo("save_image_bytes").map((a) => a.destDir)).toEqual(["/v/notes/assets", "/v/notes/assets"]);
  });
});

describe("note rewrites", () => {
  it("imageRefs leaves angle brackets out and skips code", () => {
    const md = "![a](x.png) `![b](y.png)` ![c](<sp ace.png> \"t\")\n\n    ![d](z.png)\n\n```markdown\n![e](w.png)\n```\n";
    expect(imageRefs(md).map((r) => [r.url, md.slice(r.from, r.to)])).toEqual([
      ["x.png", "x.png"],
      ["sp ace.png", "sp ace.png"],
    ]);
    expect(applyReplacements("abcdef", [{ from: 4, to: 5, insert: "E" }, { from: 0, to: 1, insert: "A" }])).toBe("AbcdEf");
  });

  it.each([
    ["a.png", true],
    ["./a.png", true],
    ["assets/a b.png", true],
    ["http://x/a.png", false],
    ["data:image/png;base64,x", false],
    ["C:/a.png", false],
    ["/a.png", false],
    ["\\a.png", false],
    ["#frag", false],
    ["", false],
  ])("isRelativeImage(%j) is %s", (url, want) => expect(isRelativeImage(url)).toBe(want));

  it("a first save moves embedded and pending web pictures into assets, each URL once", async () => {
    ipc = fakeCore({ "https://x.test/w.jpg": { type: "image/jpeg", body: JPEG } });
    const md = "![](data:image/png;base64,QUJD)\n![b](data:image/png;base64,QUJD)\n![w](https://x.test/w.jpg)\n![n](https://x.test/not-pending.png)\n![bad](data:image/png;base64)";
    const r = await extractEmbeddedImages(md, "/v/n.md", new Set(["https://x.test/w.jpg"]));
    expect(applyReplacements(md, r.replacements)).toBe(
      "![](assets/image.png)\n![b](assets/image.png)\n![w](assets/image.jpg)\n![n](https://x.test/not-pending.png)\n![bad](data:image/png;base64)",
    );
    expect(r).toMatchObject({ done: 2, failed: 1 });
    expect(ipc.callsTo("save_image_bytes").map((a) => [a.destDir, a.stem])).toEqual([
      ["/v/assets", "image"],
      ["/v/assets", "image"],
    ]);
  });

  it.each([
    // A Save As within the same folder copies nothing.
    ["/v/a.md", "/v/b.md", []],
    // Folders differing only by letter case are two folders here.
    ["/v/A/x.md", "/v/a/y.md", [["/v/A/assets/p.png", "/v/a/assets"], ["/v/A/img/q.png", "/v/a/assets"]]],
    ["/v/a.md", "/w/b.md", [["/v/assets/p.png", "/w/assets"], ["/v/img/q.png", "/w/assets"]]],
  ])("Save As from %j to %j copies %j", async (from, to, copies) => {
    ipc = fakeCore();
    const md = "![](assets/p.png) ![](img/q.png) ![](assets/p.png) ![](https://x/y.png) ![](../../out.png)";
    const r = await copyImagesForMove(md, from, to);
    expect(ipc.callsTo("copy_file_into").map((a) => [a.src, a.destDir])).toEqual(copies);
    if (copies.length) {
      expect(applyReplacements(md, r.replacements)).toBe("![](assets/p.png) ![](assets/q.png) ![](assets/p.png) ![](https://x/y.png) ![](../../out.png)");
      expect(r).toMatchObject({ done: 2, failed: 0 });
    } else {
      expect(r).toEqual({ replacements: [], done: 0, failed: 0 });
    }
  });

  it("a picture that already resolves to the same file after the move is not copied", async () => {
    ipc = fakeCore();
    const r = await copyImagesForMove("![](../shared/p.png)", "/v/a/x.md", "/v/b/y.md");
    expect(r.replacements).toEqual([]);
    expect(ipc.callsTo("copy_file_into")).toEqual([]);
  });
});
