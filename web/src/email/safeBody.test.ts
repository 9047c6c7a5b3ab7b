import { describe, expect, it } from "vitest";
import { buildEmailDocument, WEB_IMAGES_OFF_POLICY } from "./emailDocument";
import type { EmailAttachment, ParsedEmail } from "./emailModel";
import { fillSlots, safeBody, safeStart } from "./safeBody";

const PNG = Uint8Array.of(137, 80, 78, 71, 13, 10, 26, 10);

function email(html: string, attachments: EmailAttachment[] = []): ParsedEmail {
  return {
    format: "eml", subject: "s", from: [], to: [], cc: [], bcc: [], replyTo: [], date: null, dateRaw: null, messageId: null,
    headers: [], html, text: null, attachments,
  };
}

const logo: EmailAttachment = { filename: "logo.png", mimeType: "image/png", size: PNG.length, content: PNG, contentId: "logo@x", inline: true };

/** Elements that run, embed, submit, reload or re-address a page; none may reach the frame. */
const NEVER = [
  "script", "noscript", "template", "iframe", "frame", "frameset", "object", "embed", "applet", "form", "input", "button",
  "textarea", "select", "base", "link", "svg", "math", "audio", "video", "source", "portal", "dialog", "area",
];
/** Attributes that make the frame go somewhere or load something. */
const NO_ATTRIBUTES = ["href", "action", "formaction", "srcset", "ping", "xlink:href", "poster", "data", "http-equiv", "target", "srcdoc"];

/** Everything in the shown page that could run, submit, navigate or load from the web with web pictures off. */
function hazards(html: string): string[] {
  const page = new DOMParser().parseFromString(html, "text/html");
  const found: string[] = [];
  const metas = [...page.querySelectorAll("meta")];
  if (metas[0]?.getAttribute("http-equiv") !== "Content-Security-Policy" || metas[0].getAttribute("content") !== WEB_IMAGES_OFF_POLICY) found.push("policy");
  if (metas.length !== 2 || page.head.firstElementChild !== metas[0]) found.push("meta");
  for (const el of page.querySelectorAll("*")) {
    const name = el.localName;
    if (NEVER.includes(name)) found.push(`<${name}>`);
    if (el.namespaceURI !== "http://www.w3.org/1999/xhtml") found.push(`namespace ${name}`);
    for (const attr of el.attributes) {
      const a = attr.name.toLowerCase();
      if (a.startsWith("on")) found.push(`${name} ${a}`);
      if (NO_ATTRIBUTES.includes(a) && !(name === "meta" && a === "http-equiv")) found.push(`${name} ${a}`);
      if (a === "src" && !/^data:/.test(attr.value)) found.push(`${name} src=${attr.value}`);
      if (a === "background" && !/^https?:/.test(attr.value)) found.push(`${name} background=${attr.value}`);
    }
  }
  return found;
}

describe("the shown body of a hostile message", () => {
  // Each row: the message's HTML, and the words or marks of it that must still show.
  const rows: [string, string, (page: Document) => unknown, unknown][] = [
    ["a script, in head and body", "<head><script>alert(1)</script></head><p>a<script>alert(2)</script>b</p>", (p) => p.body.textContent, "ab"],
    ["event handlers", `<p onclick="alert(1)" ONMOUSEOVER=alert(2)>t</p><img src="cid:logo@x" onerror="alert(3)"><body onload=alert(4)>`, (p) => p.querySelectorAll("img[src^='data:image/png']").length, 1],
    ["javascript: and data: links, kept only as inert text", `<a href="javascript:alert(1)">j</a><a href="  jAvA&#x09;script:alert(1)">k</a><a href="data:text/html,<script>alert(1)</script>">d</a>`, (p) => [...p.querySelectorAll("a")].map((a) => a.getAttribute("data-velmor-href")), ["javascript:alert(1)", "  jAvA\tscript:alert(1)", "data:text/html,<script>alert(1)</script>"]],
    ["a link the message marks itself", `<a data-velmor-href="https://evil.test">x</a>`, (p) => p.querySelector("a")!.hasAttribute("data-velmor-href"), false],
    ["pictures from odd addresses", `<img src="javascript:alert(1)"><img src="file:///etc/passwd"><img src="//tracker.test/p.gif"><img src="data:image/png;base64,AAAA">`, (p) => [...p.querySelectorAll("img")].map((i) => i.getAttribute("src")), [null, null, null, "data:image/png;base64,AAAA"]],
    ["remote pictures blocked until allowed", `<img src="https://t.test/p.gif" alt="Pixel"><img src=" HTTP://t.test/q.gif" srcset="https://t.test/r.gif 2x"><picture><source srcset="https://t.test/s.gif"><img src="cid:LOGO@x"></picture>`, (p) => [...p.querySelectorAll(".velmor-blocked, img")].map((e) => e.textContent || e.getAttribute("src")!.slice(0, 14)), ["Image: Pixel", "Image: Image", "data:image/png"]],
    ["a cid: picture that is not a picture, or missing", `<img src="cid:doc@x"><img src="cid:gone@x">`, (p) => [...p.querySelectorAll("img")].map((i) => i.hasAttribute("src")), [false, false]],
    ["forms and their controls", `<form action="https://x.test" method=post><input name=p type=password><button formaction="https://y.test">Send</button><select><option>o</option></select><textarea>t</textarea></form>`, (p) => p.body.textContent, "Send"],
    ["frames, objects and embeds", `<iframe src="https://x.test" srcdoc="<script>alert(1)</script>"></iframe><object data="x.swf"><embed src="x.swf"></object><frameset><frame src="x"></frameset><applet code=x></applet>`, (p) => p.body.textContent, ""],
    ["a page that redirects or re-addresses itself", `<head><meta http-equiv="refresh" content="0;url=https://x.test"><base href="https://x.test/"><link rel=stylesheet href="https://x.test/a.css"></head><p>t</p>`, (p) => p.querySelectorAll("head style").length, 1],
    ["style sheets and style attributes, kept: the frame's policy loads nothing they name", `<head><style>@import url(https://x.test/a.css); p{background:url(https://x.test/b.gif)}</style></head><p style="background:url(https://x.test/c.gif);position:fixed">t</p><td background="javascript:alert(1)">`, (p) => [p.head.querySelectorAll("style").length, p.querySelector("p")!.getAttribute("style")], [2, "background:url(https://x.test/c.gif);position:fixed"]],
    ["markup that changes meaning when parsed again", `<noscript><p title="</noscript><img src=x onerror=alert(1)>"></noscript><svg><style><img src=x onerror=alert(2)></style></svg><math><mtext><table><mglyph><style><img src=x onerror=alert(3)>`, (p) => [...p.querySelectorAll("img")].filter((i) => i.attributes.length).length, 0],
    ["comments, conditional and plain", `<!--[if mso]><script>alert(1)</script><![endif]--><p>a<!-- --><img src=x onerror=alert(1)> --></p>`, (p) => p.querySelector("p")!.textContent, "a -->"],
    ["a style sheet that tries to end itself early", `<style>p{}</style ><script>alert(1)</script><style>a{}</STYLE<img src=x onerror=alert(1)>`, (p) => p.querySelectorAll("img").length, 0],
    ["text that looks like a picture slot", `<p>src="velmor-slot-0-0"</p><img alt=' src="velmor-slot-0"' src="cid:logo@x">`, (p) => [p.querySelector("p")!.textContent, p.querySelector("img")!.getAttribute("alt")], ['src="velmor-slot-0-0"', ' src="velmor-slot-0"']],
  ];

  it.each(rows)("%s", async (_name, html, shown, want) => {
    const doc = await buildEmailDocument(email(html, [logo, { ...logo, filename: "doc.pdf", mimeType: "application/pdf", contentId: "doc@x" }]), false, () => {
      throw new Error("nothing is fetched before the user allows it");
    });
    expect(hazards(doc.html)).toEqual([]);
    expect(shown(new DOMParser().parseFromString(doc.html, "text/html"))).toEqual(want);
  });

  it("keeps the look of an ordinary HTML message", () => {
    const html = `<html><head><style>.x{color:red}</style></head><body bgcolor="#fff"><center><table width="600" cellpadding="4" style="border:0"><tr><td align="center" colspan="2" class="x" id="top"><font face="Arial" size="2"><b>Hi</b> <i>there</i></font></td></tr></table><ul><li>one</li></ul><blockquote cite="https://q.test">q</blockquote></center></body></html>`;
    const safe = safeBody(html, false);
    expect(safe.head).toBe("<style>.x{color:red}</style>");
    expect(safe.body).toEqual([
      `<center><table width="600" cellpadding="4" style="border:0"><tbody><tr><td align="center" colspan="2" class="x" id="top"><font face="Arial" size="2"><b>Hi</b> <i>there</i></font></td></tr></tbody></table><ul><li>one</li></ul><blockquote cite="https://q.test">q</blockquote></center>`,
    ]);
  });

  it("fills only its own slots, and drops a picture the page has nothing for", () => {
    const safe = safeBody(`<img src="cid:a"><img src="https://w.test/b.gif?x=1&y=&quot;2"><img src="cid:c">`, true);
    expect(safe.slots).toEqual([{ cid: "a" }, { web: 'https://w.test/b.gif?x=1&y="2' }, { cid: "c" }]);
    const other = safeBody(`<img src="cid:a">`, false);
    expect(other.token).not.toBe(safe.token);
    const filled = fillSlots(safe, (slot) => ("web" in slot ? slot.web : slot.cid === "a" ? "data:image/png;base64,AA" : null));
    expect(filled).toEqual([`<img src="data:image/png;base64,AA"><img src="https://w.test/b.gif?x=1&amp;y=&quot;2"><img>`]);
    // Another call's slots are not this one's.
    expect(fillSlots({ ...other, slots: safe.slots, token: safe.token }, () => "data:x")).toEqual(other.body);
  });

  it("cuts a long body only between its top-level nodes, and fills the slots of every piece", () => {
    const html = `a &lt; b<style>p{}</style><p>one <b>1</b></p><table><tr><td>cell</td></tr></table>tail &amp; end<img src="cid:a"><p>two</p>`;
    const whole = safeBody(html, false, Infinity);
    expect(whole.body).toHaveLength(1);
    const cut = safeBody(html, false, 1);
    expect(cut.body).toEqual(["a &#x3C; b", "<style>p{}</style>", "<p>one <b>1</b></p>", "<table><tbody><tr><td>cell</td></tr></tbody></table>", "tail &#x26; end", `<img src="${cut.token}-0">`, "<p>two</p>"]);
    expect(cut.body.join("")).toBe(whole.body[0].replace(whole.token, cut.token));
    expect(fillSlots(cut, () => "data:image/png;base64,AA")[5]).toBe('<img src="data:image/png;base64,AA">');
    expect(safeBody("", false).body).toEqual([""]);
  });

  // However the start of a body is cut, what it shows and what follows it make up the whole body, once each.
  it.each([
    ["paragraphs and a table", "<p>one</p><p>two <b>b</b></p>text<table><tr><td>c</td></tr></table><p>three</p><div>four</div>"],
    ["text put in front of an open table", "<p>a</p>hello<table>X<tr><td>c</td></tr>Y</table><p>after</p><p>more</p>"],
    ["formatting left open across blocks", "<p><b>bold<p>still</b>after</p><i>x<div>y</i>z</div><p>end</p><p>end2</p>"],
    ["a comment, a style sheet and raw text over the cut", "<p>a</p><!-- <p>not shown</p> --><style>p{color:red}</style><p>b</p><textarea><p>t</p></textarea><p>c</p>"],
    ["unclosed paragraphs and lists", "<p>a<p>b<ul><li>1<li>2</ul><p>c<p>d<p>e<p>f<p>g<p>h<p>i<p>j<p>k<p>l<p>m<p>n<p>o"],
  ])("%s", (_name, body) => {
    const source = `<html><head><style>.x{}</style></head><body>${body}</body></html>`;
    const whole = safeBody(source, false).body.join("");
    let shownEarly = 0;
    for (let cut = 1; cut * 2 < source.length; cut++) {
      const first = safeStart(source, false, cut);
      if (!first) continue;
      shownEarly++;
      expect(first.head, `cut at ${cut}`).toBe("<style>.x{}</style>");
      expect(first.body.join("") + safeBody(source, false, Infinity, first.taken).body.join(""), `cut at ${cut}`).toBe(whole);
    }
    expect(shownEarly).toBeGreaterThan(0);
  });
});
