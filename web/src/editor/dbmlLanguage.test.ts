import { StringStream } from "@codemirror/language";
import { describe, expect, it } from "vitest";
import { dbmlParser, type DbmlState } from "./dbmlLanguage";

/** Each line's non-blank tokens as "text:token" (token "-" when none). */
function tokenize(source: string): string[][] {
  const state: DbmlState = dbmlParser.startState!(4);
  return source.split("\n").map((line) => {
    const out: string[] = [];
    const stream = new StringStream(line, 4, 4);
    while (!stream.eol()) {
      const style = dbmlParser.token(stream, state);
      const text = stream.current();
      if (text.trim()) out.push(`${text}:${style ?? "-"}`);
      stream.start = stream.pos;
    }
    return out;
  });
}

describe("DBML tokens", () => {
  it("colours a table: definition, columns, types and settings", () => {
    const lines = tokenize(
      [
        'Table users as U [headercolor: #3498DB] {',
        "  id integer [pk, increment]",
        "  email varchar(255) [not null, unique, default: 'x@y']",
        '  "full name" text',
        "  status user_status [note: 'active or not']",
        "  indexes {",
        "    (email, status) [unique]",
        "  }",
        "  Note: 'people'",
        "}",
      ].join("\n"),
    );
    expect(lines[0]).toEqual([
      "Table:keyword", "users:variableName.definition", "as:keyword", "U:variableName.definition",
      "[:squareBracket", "headercolor:keyword", "::punctuation", "#3498DB:atom", "]:squareBracket", "{:brace",
    ]);
    expect(lines[1]).toEqual(["id:propertyName", "integer:typeName", "[:squareBracket", "pk:keyword", ",:punctuation", "increment:keyword", "]:squareBracket"]);
    expect(lines[2]).toEqual([
      "email:propertyName", "varchar:typeName", "(:paren", "255:number", "):paren", "[:squareBracket", "not:keyword", "null:atom",
      ",:punctuation", "unique:keyword", ",:punctuation", "default:keyword", "::punctuation", "'x@y':string", "]:squareBracket",
    ]);
    expect(lines[3]).toEqual(['"full name":propertyName', "text:typeName"]);
    expect(lines[4].slice(0, 2)).toEqual(["status:propertyName", "user_status:typeName"]);
    expect(lines[5]).toEqual(["indexes:keyword", "{:brace"]);
    expect(lines[6].slice(1, 2)).toEqual(["email:variableName"]);
    expect(lines[8]).toEqual(["Note:keyword", "::punctuation", "'people':string"]);
    expect(lines[9]).toEqual(["}:brace"]);
  });

  it("colours enums, references, comments and multi-line strings", () => {
    const lines = tokenize(
      [
        "enum user_status {",
        "  active [note: 'on']",
        "}",
        "Ref: posts.user_id > users.id // many-to-one",
        "Ref fk_name: a.b <> c.d",
        "/* block",
        "still comment */ Project demo {",
        "  note: '''",
        "  many lines",
        "  '''",
        "}",
        "`now()` -1.5 true",
      ].join("\n"),
    );
    expect(lines[0]).toEqual(["enum:keyword", "user_status:variableName.definition", "{:brace"]);
    expect(lines[1].slice(0, 1)).toEqual(["active:propertyName"]);
    expect(lines[3]).toEqual([
      "Ref:keyword", "::punctuation", "posts:variableName", ".:punctuation", "user_id:variableName", ">:operator",
      "users:variableName", ".:punctuation", "id:variableName", "// many-to-one:comment",
    ]);
    expect(lines[4].slice(0, 3)).toEqual(["Ref:keyword", "fk_name:variableName.definition", "::punctuation"]);
    expect(lines[4]).toContain("<>:operator");
    expect(lines[5]).toEqual(["/*:comment", " block:comment"]);
    expect(lines[6]).toEqual(["still comment */:comment", "Project:keyword", "demo:variableName.definition", "{:brace"]);
    expect(lines[7]).toEqual(["note:keyword", "::punctuation", "''':string"]);
    expect(lines[8]).toEqual(["  many lines:string"]);
    expect(lines[9]).toEqual(["  ''':string"]);
    expect(lines[11]).toEqual(["`now()`:string.special", "-1.5:number", "true:atom"]);
  });

  it("copies the block stack with the state", () => {
    const state = dbmlParser.startState!(4);
    state.blocks.push("table");
    const copy = dbmlParser.copyState!(state);
    copy.blocks.pop();
    expect(state.blocks).toEqual(["table"]);
  });
});
