import { describe, expect, it, vi } from "vitest";
import { dropOnWindow, insertDroppedPictures, NOTHING_TO_OPEN, splitDrop, takesPictures, type DropSteps, type PictureSteps } from "./drops";

function dropSteps(folders: string[], supported: string[], log: string[]): DropSteps {
  return {
    isDir: async (p) => folders.includes(p),
    openVault: (p) => void log.push(`vault ${p}`),
    insertPictures: async (ps) => void log.push(`pictures ${ps.join(",")}`),
    filterSupported: async (ps) => ps.filter((p) => supported.includes(p)),
    openPath: async (p) => void log.push(`open ${p}`),
    setStatus: (t) => void log.push(`status ${t}`),
    alive: () => true,
  };
}

describe("a drop on the window", () => {
  const rows: [string, string[], string[], string[], string[]][] = [
    ["a folder and a note at once", ["/w/Notes", "/w/a.md"], ["/w/Notes"], ["/w/a.md"], ["vault /w/Notes", "open /w/a.md"]],
    ["pictures of any case, a note after them", ["/p/A.PNG", "/p/b.jpeg", "/p/c.md"], [], ["/p/c.md"], ["pictures /p/A.PNG,/p/b.jpeg", "open /p/c.md"]],
    ["only an unsupported file", ["/p/tool.exe"], [], [], [`status ${NOTHING_TO_OPEN}`]],
    ["a folder named like a picture is a folder", ["/p/shots.png"], ["/p/shots.png"], [], ["vault /p/shots.png"]],
    ["notes open in the order dropped", ["/n/2.md", "/n/1.md"], [], ["/n/1.md", "/n/2.md"], ["open /n/2.md", "open /n/1.md"]],
    ["nothing dropped", [], [], [], [`status ${NOTHING_TO_OPEN}`]],
  ];
  it.each(rows)("%s", async (_name, paths, folders, supported, expected) => {
    const log: string[] = [];
    await dropOnWindow(paths, dropSteps(folders, supported, log));
    expect(log).toEqual(expected);
  });

  it("a path whose folder test fails counts as a file", async () => {
    const split = await splitDrop(["/gone/x.md"], () => Promise.reject(new Error("No such file")));
    expect(split).toEqual({ folders: [], pictures: [], others: ["/gone/x.md"] });
  });

  it("stops between items once the root is gone", async () => {
    const log: string[] = [];
    let left = 1;
    const steps = { ...dropSteps([], ["/a.md", "/b.md"], log), alive: () => left > 0, openPath: async (p: string) => void (log.push(`open ${p}`), left--) };
    await dropOnWindow(["/a.md", "/b.md"], steps);
    expect(log).toEqual(["open /a.md"]);
  });
});

describe("dropped pictures", () => {
  const png = new Uint8Array([137, 80, 78, 71]);
  function pictureSteps(readable: Record<string, Uint8Array | null>) {
    const inserted: string[] = [];
    const statuses: string[] = [];
    const saved: string[] = [];
    let n = 0;
    const steps: PictureSteps = {
      read: async (p) => readable[p] ?? null,
      save: vi.fn(async (dir: string, stem: string, ext: string) => {
        saved.push(`${dir}|${stem}|${ext}`);
        return `${stem}-${++n}.${ext}`;
      }),
      insert: (t) => void inserted.push(t),
      setStatus: (t) => void statuses.push(t),
    };
    return { steps, inserted, statuses, saved };
  }

  it("two pictures onto a note never saved are embedded", async () => {
    const r = pictureSteps({ "/p/a.png": png, "/p/b.PNG": png });
    await insertDroppedPictures(["/p/a.png", "/p/b.PNG"], { path: null, name: "new-1.md" }, true, r.steps);
    expect(r.inserted).toEqual(["![](data:image/png;base64,iVBORw==)\n![](data:image/png;base64,iVBORw==)"]);
    expect(r.statuses).toEqual(["Added 2 image(s) (embedded until you save)"]);
    expect(r.saved).toEqual([]);
  });

  it("a saved note gets files in its assets folder; jpeg is named jpg; unreadable ones are counted", async () => {
    const r = pictureSteps({ "/p/a.jpeg": png, "/p/noext": png });
    await insertDroppedPictures(["/p/a.jpeg", "/p/huge.png", "/p/noext"], { path: "/w/notes/n.md", name: "n.md" }, true, r.steps);
    expect(r.saved).toEqual(["/w/notes/assets|img|jpg", "/w/notes/assets|img|png"]);
    expect(r.inserted).toEqual(["![](assets/img-1.jpg)\n![](assets/img-2.png)"]);
    expect(r.statuses).toEqual(["Added 2 image(s) to ./assets, 1 could not be read"]);
  });

  it("a knowledge-base entry not saved yet gets files in the knowledge base's assets folder", async () => {
    const r = pictureSteps({ "/p/a.png": png });
    await insertDroppedPictures(["/p/a.png"], { path: null, name: "untitled.md", ownFolder: "/kb/" }, true, r.steps);
    expect(r.saved).toEqual(["/kb/assets|img|png"]);
    expect(r.statuses).toEqual(["Added 1 image(s) to ./assets"]);
  });

  it("nothing goes into HTML, plain text, a missing target or one without an editor", async () => {
    for (const [target, editor] of [
      [{ path: "/w/page.html", name: "page.html" }, true],
      [{ path: "/w/list.txt", name: "list.txt" }, true],
      [null, true],
      [{ path: null, name: "new-1.md" }, false],
    ] as const) {
      const r = pictureSteps({ "/p/a.png": png });
      await insertDroppedPictures(["/p/a.png"], target, editor, r.steps);
      expect([r.inserted, r.statuses]).toEqual([[], []]);
    }
    expect(takesPictures({ path: null, name: "Untitled.md" })).toBe(true);
  });
});
