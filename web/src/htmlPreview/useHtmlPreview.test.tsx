import { act, useRef, useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mount, until, type Mounted } from "../ui/testing/render";
import { deferred } from "../base/testing/deferred";
import { installFakeIpc, type FakeIpc } from "../platform/testing/fakeIpc";
import { makeTab, type Tab } from "../tabs/tab";
import type { PreviewHost } from "./previewHost";
import { FROZEN_PREVIEW_STATUS, useHtmlPreview } from "./useHtmlPreview";

function Harness({ initial, host, onStatus, saved }: { initial: Tab[]; host: PreviewHost; onStatus(t: string): void; saved: string[] }) {
  const [tabs, setTabsRaw] = useState(initial);
  const tabsRef = useRef(tabs);
  tabsRef.current = tabs;
  const html = useHtmlPreview({
    rootReady: true,
    tabsRef,
    setTabs: (update) => setTabsRaw((list) => (tabsRef.current = update(list))),
    setStatus: onStatus,
    saveSessionNow: async () => void saved.push(tabsRef.current.map((t) => t.content).join("|")),
    host,
  });
  return (
    <div>
      {tabs.map((t) => (
        <section key={t.id} data-view={t.htmlView ?? ""}>
          {html.pane(t, true, <textarea readOnly value={t.content} />)}
        </section>
      ))}
    </div>
  );
}

describe("useHtmlPreview", () => {
  let m: Mounted;
  let ipc: FakeIpc;
  let shown: string[];
  const host: PreviewHost = {
    show: async (key) => {
      shown.push(key);
      return `velmor-preview://localhost/${shown.length}`;
    },
    drop: () => undefined,
  };
  const loopTab = (): Tab => ({ ...makeTab("<script>for(;;){}</script>", "loop.html", "/n/loop.html"), id: "t1", htmlView: "split" });

  beforeEach(() => {
    shown = [];
    m = mount();
  });
  afterEach(() => {
    m.unmount();
    ipc.remove();
  });

  it("shows no frame before the host has answered, and the file that froze the page comes back as source", async () => {
    const answer = deferred<string | null>();
    ipc = installFakeIpc({ "plugin:html-preview|recovered": () => answer.promise });
    const statuses: string[] = [];
    m.render(<Harness initial={[loopTab()]} host={host} onStatus={(t) => statuses.push(t)} saved={[]} />);
    expect(m.query("iframe")).toBeNull();
    expect(m.get("[data-html-view]").getAttribute("data-html-view")).toBe("split");

    await act(async () => answer.resolve("t1"));
    await until(() => m.query("[data-view=source]"));
    expect(m.get("[data-html-view]").getAttribute("data-html-view")).toBe("source");
    expect(statuses).toEqual([FROZEN_PREVIEW_STATUS("loop.html")]);
    expect(statuses[0]).toBe("The preview of loop.html stopped responding and was closed. The file is shown as source");
    expect(m.query("iframe")).toBeNull();
    expect(shown).toEqual([]);
    expect(m.get<HTMLTextAreaElement>("textarea").value).toBe("<script>for(;;){}</script>");
  });

  it("with nothing to recover, the session is written and then the frame shows the tab's text", async () => {
    ipc = installFakeIpc({ "plugin:html-preview|recovered": () => null });
    const saved: string[] = [];
    m.render(<Harness initial={[loopTab(), makeTab("# note", "a.md", "/n/a.md")]} host={host} onStatus={() => undefined} saved={saved} />);
    await until(() => m.query("iframe[src]"));
    expect(shown).toEqual(["t1"]);
    expect(saved).toHaveLength(1);
    // A Markdown tab gets its editor alone.
    expect(m.container.querySelectorAll("[data-html-view]")).toHaveLength(1);
  });
});
