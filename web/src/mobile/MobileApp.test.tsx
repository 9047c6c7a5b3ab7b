// The phone root over a fake core: leaving a document waits for its save,
// and a save that fails keeps the document, its text and the message.
import { afterEach, describe, expect, it } from "vitest";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { click, mount, typeInto, until, type Mounted } from "../ui/testing/render";
import type { MobileEntry } from "../platform/commands";
import { MobileApp } from "./MobileApp";

let m: Mounted | undefined;
let ipc: FakeIpc | undefined;
afterEach(() => {
  m?.unmount();
  m = undefined;
  ipc?.remove();
  localStorage.clear();
});

describe("MobileApp", () => {
  it("keeps a new entry open while its save fails, and leaves once it is saved", async () => {
    let refuse = true;
    ipc = installFakeIpc({
      mobile_roots: () => ({ notesRoot: "/ws/notes", kbRoot: "/ws/knowledge" }),
      mobile_list_dir: () => [],
      kb_list: () => [],
      kb_create: ({ root, filename }) => {
        if (refuse) throw "Not a directory (os error 20)";
        return `${root}/${filename}`;
      },
      read_text_file: () => "---\ntitle: Groceries\n---\n",
    });
    m = mount(<MobileApp />);
    await until(() => !!document.querySelector(".mobile-tabbar"), "the roots");
    click([...document.querySelectorAll(".mobile-tabbar button")].find((b) => b.textContent === "KB")!);
    await until(() => !!document.querySelector("[aria-label='New entry']"), "the KB list");
    click(m.get("[aria-label='New entry']"));
    await until(() => !!document.querySelector(".kb-title"), "the new entry's editor");
    typeInto(m.get<HTMLInputElement>(".kb-title"), "Groceries");
    await until(() => (document.querySelector(".mobile-status")?.textContent ?? "") === "Save failed: Not a directory (os error 20)", "the failure");

    click(m.get(".mobile-doc [aria-label=Back]"));
    await until(() => ipc!.callsTo("kb_create").length >= 2, "Back's own try");
    expect(m.query(".mobile-doc")).not.toBeNull();
    expect(m.get<HTMLInputElement>(".kb-title").value).toBe("Groceries");

    refuse = false;
    click(m.get(".mobile-doc [aria-label=Back]"));
    await until(() => !document.querySelector(".mobile-doc"), "the entry to close");
    const created = ipc.callsTo("kb_create").at(-1)!;
    expect(created.root).toBe("/ws/knowledge");
    expect(String(created.content)).toContain("title: Groceries");
  });

  it("starts each folder with an empty filter, and filters what that folder holds", async () => {
    const entry = (dir: string, name: string, isDir = false): MobileEntry => ({ name, path: `${dir}/${name}`, isDir, isPlan: false, mtimeMs: 0 });
    const listing: Record<string, MobileEntry[]> = {
      "/ws/notes": [entry("/ws/notes", "trips", true), entry("/ws/notes", "todo.md")],
      "/ws/notes/trips": [entry("/ws/notes/trips", "rome.md"), entry("/ws/notes/trips", "Tokyo.md")],
    };
    ipc = installFakeIpc({
      mobile_roots: () => ({ notesRoot: "/ws/notes", kbRoot: "/ws/knowledge" }),
      mobile_list_dir: ({ dir }) => listing[String(dir)] ?? [],
      kb_list: () => [],
    });
    m = mount(<MobileApp />);
    const names = () => [...document.querySelectorAll(".mobile-list .mobile-list-name")].map((n) => n.textContent);
    const filter = () => m!.get<HTMLInputElement>("input[aria-label='Filter files']");
    await until(() => names().length === 2, "the notes root");
    typeInto(filter(), "T");
    expect(names()).toEqual(["trips", "todo"]);
    typeInto(filter(), "tr");
    expect(names()).toEqual(["trips"]);

    click(m.get(".mobile-folder"));
    await until(() => names().join() === "rome,Tokyo", "the folder's own rows");
    expect(filter().value).toBe("");
    typeInto(filter(), "TO");
    expect(names()).toEqual(["Tokyo"]);
  });
});
