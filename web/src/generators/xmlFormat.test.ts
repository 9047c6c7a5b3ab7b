import { describe, expect, it } from "vitest";
import { beautifyText } from "./beautify";
import { formatXml } from "./xmlFormat";

describe("XML beautify", () => {
  const cases: Array<[string, string, string]> = [
    ["mixed content on one line stays as written", "<p>Hello <b>big</b> world</p>", "<p>Hello <b>big</b> world</p>"],
    ["mixed content over lines goes one child a line", "<p>\n  Hello <b>big</b>\n  world\n</p>", "<p>\n  Hello\n  <b>big</b>\n  world\n</p>"],
    ["self-closing and empty elements", '<a><b/><c x="1" /><d></d><e> </e></a>', '<a>\n  <b/>\n  <c x="1"/>\n  <d></d>\n  <e></e>\n</a>'],
    ["'>' inside quotes, single quotes kept", `<a t="x>y" u='say "hi"'><b/></a>`, `<a t="x>y" u='say "hi"'>\n  <b/>\n</a>`],
    ["attribute values and entities exactly as written", `<a  x = "1  &amp;  2"\n   y='&lt;'/>`, `<a x="1  &amp;  2" y='&lt;'/>`],
    ["a comment holding '<'", "<a><!-- if a < b --><b/></a>", "<a>\n  <!-- if a < b -->\n  <b/>\n</a>"],
    ["CDATA holding ']]', alone", "<a><![CDATA[x]]y]]></a>", "<a><![CDATA[x]]y]]></a>"],
    ["CDATA holding ']]', among elements", "<a>\n<b/>\n<![CDATA[ <z> ]] ]]>\n</a>", "<a>\n  <b/>\n  <![CDATA[ <z> ]] ]]>\n</a>"],
    [
      "a doctype with an internal subset",
      `<?xml version="1.0"?><!DOCTYPE note [<!ENTITY w "]>"><!-- ] -->]><note><to>&w;</to></note>`,
      `<?xml version="1.0"?>\n<!DOCTYPE note [<!ENTITY w "]>"><!-- ] -->]>\n<note>\n  <to>&w;</to>\n</note>`,
    ],
    ["non-ASCII text and attributes", '<a><b lang="ไทย">naïve – 日本 😀</b></a>', '<a>\n  <b lang="ไทย">naïve – 日本 😀</b>\n</a>'],
    ["CRLF reads as LF", "<a>\r\n  <b>x\r\ny</b>\r\n</a>\r\n", "<a>\n  <b>x\ny</b>\n</a>"],
    ["only XML whitespace is trimmed, never a no-break space", "<a>\n\u00a0x\n<c/>\n</a>", "<a>\n  \u00a0x\n  <c/>\n</a>"],
    ["xml:space keeps everything inside", '<a><pre xml:space="preserve">\n  keep  <i>this</i>\n</pre></a>', '<a>\n  <pre xml:space="preserve">\n  keep  <i>this</i>\n</pre>\n</a>'],
    ["instructions and comments around the root", '<?xml version="1.0"?><!-- c --><r><?pi  data ?></r>', '<?xml version="1.0"?>\n<!-- c -->\n<r>\n  <?pi data?>\n</r>'],
    ["deep nesting", "<a><b><c><d>x</d></c></b></a>", "<a>\n  <b>\n    <c>\n      <d>x</d>\n    </c>\n  </b>\n</a>"],
  ];

  it.each(cases)("%s", (_name, input, output) => {
    expect(formatXml(input)).toBe(output);
    // Formatting its own output changes nothing.
    expect(formatXml(output)).toBe(output);
  });

  it.each([
    ["a closing tag for another element", "<a><b></a>", "line 1: The closing tag </a> does not match <b>"],
    ["an element left open", "<a>\n<b>", "line 2: The element <b> is not closed"],
    ["nothing but whitespace", "  \n", "No root element"],
    ["two root elements", "<a/>\n<b/>", "line 2: A second root element"],
    ["text after the root", "<a/>x", "Text after the root element"],
    ["JSON", '{"a": 1}', "line 1: Text before the root element"],
    ["a comment left open", "<a><!-- x</a>", "A comment is not closed"],
    ["a comment that closes on its own opening", "<a><!--></a>", "A comment is not closed"],
    ["an attribute without quotes", "<a x=1/>", 'The value of the attribute "x" of <a> is not in quotes'],
    ["an attribute given twice", '<a x="1" y="2" x="3"/>', 'The attribute "x" of <a> is given twice'],
    ["a doctype inside the root", "<a><!DOCTYPE a></a>", "The doctype must come before the root element"],
  ])("fails on %s with a message naming the line", async (_name, input, message) => {
    expect(() => formatXml(input)).toThrow(message);
    await expect(beautifyText(input, "xml")).rejects.toThrow(message);
  });

  it("keeps a lone surrogate and a byte-order mark", () => {
    expect(formatXml("\ufeff<a><b>\ud800</b></a>")).toBe("\ufeff<a>\n  <b>\ud800</b>\n</a>");
  });
});
