import { describe, expect, it } from "vitest";
import type { SyntaxNodeRef } from "@lezer/common";
import { buildEmailDocument, emailToMarkdown, FRAME_THAI_FAMILY, WEB_IMAGES_OFF_POLICY, WEB_IMAGES_ON_POLICY, type NoteOptions } from "./emailDocument";
import { checkLink, type EmailAttachment, type ParsedEmail } from "./emailModel";
import { markdownSetup } from "../editor/markdownSetup";

const PNG = Uint8Array.of(137, 80, 78, 71, 13, 10, 26, 10);

function email(over: Partial<ParsedEmail> = {}): ParsedEmail {
  return {
    format: "eml",
    subject: "Hello",
    from: [{ name: "Anong", address: "anong@example.org" }],
    to: [{ name: "", address: "ben@example.com" }],
    cc: [],
    bcc: [{ name: "Hidden", address: "secret@example.com" }],
    replyTo: [],
    date: null,
    dateRaw: "someday",
    messageId: null,
    headers: [],
    html: null,
    text: "Hi",
    attachments: [],
    ...over,
  };
}

const picture = (over: Partial<EmailAttachment> = {}): EmailAttachment => ({
  filename: "logo.png",
  mimeType: "image/png",
  size: PNG.length,
  content: PNG,
  contentId: "logo@x",
  inline: true,
  ...over,
});

function options(over: Partial<NoteOptions> = {}): NoteOptions & { saved: string[] } {
  const saved: string[] = [];
  return {
    sha256: "ab".repeat(32),
    auth: null,
    original: { path: "/mail/a.eml" },
    saveImage: async (att) => {
      saved.push(att.filename);
      return `assets/${att.filename}`;
    },
    saved,
    ...over,
  };
}

/** The node names the note's Markdown parses into that would show something other than words. */
function liveNodes(markdown: string): string[] {
  const tree = markdownSetup().language.parser.parse(markdown);
  const found: string[] = [];
  tree.iterate({
    enter(node: SyntaxNodeRef) {
      if (["Image", "Link", "URL", "Autolink", "HTMLTag", "HTMLBlock", "Comment", "ATXHeading1", "ATXHeading2"].includes(node.name)) {
        found.push(`${node.name}:${markdown.slice(node.from, node.to)}`);
      }
    },
  });
  return found;
}

describe("buildEmailDocument", () => {
  const html = `<html><head><style>p{color:red}</style><meta http-equiv="refresh" content="0;url=http://x"><base href="http://evil/"></head>
<body><form action="http://x"><input name=a><button>go</button></form>
<script>alert(1)</script><iframe src="http://x"></iframe><object data="x"></object>
<p data-track="1" ping="http://x">text</p>
<img src="cid:LOGO@x" srcset="http://x/a.png 2x"><img src="cid:missing@x"><img src="cid:doc@x">
<img src="https://tracker.test/p.gif" alt="Pixel"><img src="http://tracker.test/q.gif">
<a href="https://example.com" target="_blank">link</a></body></html>`;
  const message = email({
    html,
    attachments: [picture(), picture({ filename: "doc.pdf", mimeType: "application/pdf", contentId: "doc@x", content: Uint8Array.of(1) })],
  });

  it("removes what could run, submit or reach out, and blocks web pictures", async () => {
    const doc = await buildEmailDocument(message, false, () => {
      throw new Error("nothing is fetched before the user allows it");
    });
    expect(doc.webImages).toBe(2);
    const page = new DOMParser().parseFromString(doc.html, "text/html");
    for (const tag of ["form", "input", "button", "script", "iframe", "object", "base", "link"]) {
      expect(page.querySelector(tag), tag).toBeNull();
    }
    expect([...page.querySelectorAll("meta")].map((m) => m.getAttribute("http-equiv") ?? m.getAttribute("charset"))).toEqual(["Content-Security-Policy", "utf-8"]);
    expect(page.querySelector('meta[http-equiv="Content-Security-Policy"]')!.getAttribute("content")).toBe(WEB_IMAGES_OFF_POLICY);
    expect(WEB_IMAGES_OFF_POLICY).toBe("default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:");
    const p = page.querySelector("p")!;
    expect(p.hasAttribute("data-track") || p.hasAttribute("ping")).toBe(false);
    const imgs = [...page.querySelectorAll("img")];
    expect(imgs.map((i) => i.getAttribute("src")?.slice(0, 22) ?? null)).toEqual(["data:image/png;base64,", null, null]);
    expect(imgs.some((i) => i.hasAttribute("srcset"))).toBe(false);
    expect([...page.querySelectorAll(".velmor-blocked")].map((s) => [s.textContent, s.getAttribute("title")])).toEqual([
      ["Image: Pixel", "Web image not loaded"],
      ["Image: Image", "Web image not loaded"],
    ]);
    const link = page.querySelector("a")!;
    expect([link.hasAttribute("target"), link.hasAttribute("href"), link.getAttribute("data-velmor-href")]).toEqual([false, false, "https://example.com"]);
    expect(page.head.innerHTML).toContain("p{color:red}");
  });

  it("with web pictures allowed keeps them and widens only the picture sources", async () => {
    const asked: string[] = [];
    const doc = await buildEmailDocument(message, true, async (url) => {
      asked.push(url);
      return url.endsWith("q.gif") ? "data:image/gif;base64,R0lGOD" : null;
    });
    expect(doc.webImages).toBe(2);
    expect(asked).toEqual(["https://tracker.test/p.gif", "http://tracker.test/q.gif"]);
    expect(WEB_IMAGES_ON_POLICY).toBe("default-src 'none'; img-src data: https: http:; style-src 'unsafe-inline'; font-src data:");
    const page = new DOMParser().parseFromString(doc.html, "text/html");
    expect(page.querySelector('meta[http-equiv="Content-Security-Policy"]')!.getAttribute("content")).toBe(WEB_IMAGES_ON_POLICY);
    expect([...page.querySelectorAll("img")].map((i) => i.getAttribute("src")).slice(-2)).toEqual(["https://tracker.test/p.gif", "data:image/gif;base64,R0lGOD"]);
    expect(page.querySelector(".velmor-blocked")).toBeNull();
  });

  it("keeps a link the reader will refuse reachable, as an address that does nothing in the frame", async () => {
    const links: [string, boolean][] = [
      ["javascript:alert(1)", false],
      [" JavaScript:alert(1)", false],
      ["vbscript:msgbox(1)", false],
      ["data:text/html,<script>alert(1)</script>", false],
      ["file:///etc/passwd", false],
      ["https://example.com/a", true],
      ["mailto:a@b.test", true],
    ];
    const html = links.map(([href], i) => `<a href="${href.replace(/"/g, "&quot;")}">link ${i}</a>`).join(" ");
    const page = new DOMParser().parseFromString((await buildEmailDocument(email({ html }), false)).html, "text/html");
    const anchors = [...page.querySelectorAll("a")];
    expect(anchors.some((a) => a.hasAttribute("href"))).toBe(false);
    // Every link reaches the reader's link step, which opens or refuses it with a message.
    expect(anchors.map((a) => [a.getAttribute("data-velmor-href")?.trim(), checkLink(a.getAttribute("data-velmor-href")!, a.textContent!).openable])).toEqual(
      links.map(([href, openable]) => [href.trim(), openable]),
    );
  });

  it("shows a plain body as escaped text with its web addresses linked", async () => {
    const doc = await buildEmailDocument(email({ text: "<b>hi</b> see <https://example.com/x>." }), false);
    const page = new DOMParser().parseFromString(doc.html, "text/html");
    expect(page.querySelector("b")).toBeNull();
    expect(page.querySelector("pre.velmor-plain")!.textContent).toBe("<b>hi</b> see <https://example.com/x>.");
    expect(page.querySelector("a")!.getAttribute("data-velmor-href")).toBe("https://example.com/x");
  });

  it("carries its own Thai face as data, the only fonts the frame's rules let in, and puts it in the body's stack", async () => {
    const doc = await buildEmailDocument(email({ text: "สวัสดีครับ" }), false);
    const page = new DOMParser().parseFromString(doc.html, "text/html");
    const css = page.querySelector("style")!.textContent!;
    const faces = [...css.matchAll(/@font-face\{font-family:"([^"]+)";src:url\(([^)]+)\)[^}]*font-weight:(\d+)/g)];
    expect(faces.map((f) => [f[1], f[3]])).toEqual([
      [FRAME_THAI_FAMILY, "400"],
      [FRAME_THAI_FAMILY, "700"],
    ]);
    for (const [, , src] of faces) {
      expect(src).toMatch(/^data:font\/woff2;base64,/);
      expect(atob(src.slice(src.indexOf(",") + 1, src.indexOf(",") + 9)).slice(0, 4)).toBe("wOF2");
    }
    expect(page.querySelector('meta[http-equiv="Content-Security-Policy"]')!.getAttribute("content")).toContain("font-src data:");
    expect(/body\{[^}]*font:[^;}]*"Velmor Thai"/.test(css)).toBe(true);
  });
});

describe("emailToMarkdown", () => {
  it("writes the head table, stores a picture used twice once, and leaves Bcc out", async () => {
    const opts = options({ original: { link: "a b.eml" }, auth: { spf: "pass", dkim: "none", dmarc: "fail", by: "mx" } });
    const note = await emailToMarkdown(
      email({
        cc: [{ name: "C", address: "c@x.test" }],
        messageId: "<id|1@x>",
        html: '<p>Logo <img src="cid:logo@x"> again <img src="cid:LOGO@x" alt="again"></p>',
        attachments: [picture(), picture({ filename: "other.png", contentId: null, inline: false }), picture({ filename: "report.pdf", mimeType: "application/pdf", contentId: null, inline: false, size: 2048 })],
      }),
      opts,
    );
    expect(opts.saved).toEqual(["logo.png", "other.png"]);
    expect(note).toBe(
      [
        "# Hello",
        "",
        "| | |",
        "|---|---|",
        "| From | Anong \\<anong\\@example.org\\> |",
        "| To | ben\\@example.com |",
        "| Cc | C \\<c\\@x.test\\> |",
        "| Date | someday |",
        "| Message-ID | `<id\\|1@x>` |",
        "| Sender checks | SPF pass · DKIM none · DMARC FAIL \\(by mx\\) |",
        "| Original | [a b.eml](<a b.eml>) |",
        `| SHA-256 | \`${"ab".repeat(32)}\` |`,
        "",
        "---",
        "",
        "Logo ![](assets/logo.png) again ![again](assets/logo.png)",
        "",
        "## Attachments",
        "",
        "![other.png](assets/other.png)",
        "",
        "- report.pdf (2 KB, in the original email)",
        "",
      ].join("\n"),
    );
    expect(note).not.toContain("secret");
  });

  it("keeps web links the reader may open, flags a mismatch, and drops web pictures", async () => {
    const note = await emailToMarkdown(
      email({
        html: '<p><a href="https://example.com.invalid/">example.com</a> <a href="javascript:x()">run</a> <img src="https://t.test/p.gif" alt="pixel"><img src="http://t.test/q.gif"></p>',
      }),
      options(),
    );
    const body = note.slice(note.indexOf("---\n") + 5);
    expect(body).toBe("[example.com](https://example.com.invalid/) \\(⚠ link goes to example.com.invalid\\) run \\(image: pixel\\)\n");
    expect(liveNodes(body).map((n) => n.split(":")[0])).toEqual(["Link", "URL"]);
  });

  it.each([
    ["a plain body", { text: "![x](http://tracker.test/p.gif) <img src=http://t.test/a.png> [y](http://a.test) <https://b.test> www.c.test d@e.test http://f.test\n# not a heading\n<div>html</div>" }],
    ["an HTML body", { html: "<p>![x](http://tracker.test/p.gif) &lt;img src=http://t.test/a.png&gt; [y](http://a.test) &lt;https://b.test&gt; www.c.test d@e.test</p><p># not a heading</p><pre>&lt;b&gt;x&lt;/b&gt;</pre>" }],
  ])("message text in %s stays words: no picture, link or markup", async (_what, over) => {
    const note = await emailToMarkdown(email({ subject: "# <b>Boss</b> ![p](http://t.test/x.png)", from: [{ name: "[Bank](http://evil.test)", address: "x@y.test" }], ...over }), options());
    expect(liveNodes(note)).toEqual(["ATXHeading1:# \\# \\<b\\>Boss\\</b\\> \\!\\[p\\]\\(http\\://t.test/x.png\\)"]);
    // The words themselves survive.
    expect(note).toContain("tracker.test/p.gif");
    expect(note).toContain("Boss");
  });

  it("writes another folder's e-mail as its path, and a plain body trimmed", async () => {
    const note = await emailToMarkdown(email({ subject: "  ", text: "\n\nline one\nline two\n\n\n\n" }), options({ original: { path: "/mail/`odd`.eml" } }));
    expect(note.startsWith("# (no subject)\n")).toBe(true);
    expect(note).toContain("| Original | ``/mail/`odd`.eml`` |");
    expect(note.endsWith("---\n\nline one\nline two\n")).toBe(true);
  });
});
