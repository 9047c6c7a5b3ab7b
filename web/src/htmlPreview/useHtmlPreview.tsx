import { useEffect, useMemo, useRef, useState, type MutableRefObject, type ReactNode } from "react";
import { readSetting, writeSetting } from "../prefs/settingKeys";
import { call } from "../platform/commands";
import { isDirty, type Tab } from "../tabs/tab";
import { updateTab } from "../tabs/tabList";
import type { OutlineHeading } from "../outline/outlineHeadings";
import { HtmlPreview, type HtmlPreviewHandle, type PreviewOutlineFeed } from "./HtmlPreview";
import { HtmlToolbar } from "./HtmlToolbar";
import { htmlViewOf, isHtmlFile, stepZoom, type HtmlView } from "./htmlPreviewModel";
import { defaultPreviewHost, takeRecoveredPreview, type PreviewHost } from "./previewHost";
import "./htmlPreview.css";

export interface UseHtmlPreviewOptions {
  rootReady: boolean;
  tabsRef: MutableRefObject<Tab[]>;
  setTabs(update: (list: Tab[]) => Tab[]): void;
  setStatus(text: string): void;
  /** Writes the session document now; a page frozen by a preview then loses nothing. */
  saveSessionNow(): Promise<void>;
  host?: PreviewHost;
  /** The outline panel's feed while it lists the preview's headings, and the toolbar's outline button. */
  outline?: { feed: PreviewOutlineFeed | null; toggle: { open: boolean; onToggle(): void; shortcut: string } | null };
}

export const FROZEN_PREVIEW_STATUS = (name: string) =>
  `The preview of ${name} stopped responding and was closed. The file is shown as source`;

/**
 * What the root mounts for HTML files: the toolbar and the split of source
 * and preview around a tab's editor, the page-wide preview settings, and the
 * openers other parts of the window reach (the view switch, the outline feed).
 */
export function useHtmlPreview(options: UseHtmlPreviewOptions) {
  const { rootReady, tabsRef, setTabs, setStatus, saveSessionNow } = options;
  const [host] = useState<PreviewHost>(() => options.host ?? defaultPreviewHost());
  const [autoUpdate, setAutoUpdate] = useState(() => readSetting("htmlAutoUpdate"));
  const [zoom, setZoomRaw] = useState(() => readSetting("htmlZoom"));
  const [refreshKey, setRefreshKey] = useState(0);
  const [automationFeed, setOutlineFeed] = useState<PreviewOutlineFeed | null>(null);
  const outlineFeed = options.outline?.feed ?? automationFeed;
  const frame = useRef<HtmlPreviewHandle | null>(null);
  const activeHtml = useRef<string | null>(null);
  const save = useRef(saveSessionNow);
  save.current = saveSessionNow;
  const beforeShow = useMemo(() => () => save.current(), []);

  const onZoom = (dir: number) =>
    setZoomRaw((z) => {
      const next = stepZoom(z, dir);
      if (next !== z) writeSetting("htmlZoom", next);
      return next;
    });

  const setView = (tabId: string, view: HtmlView) => setTabs((list) => updateTab(list, tabId, (t) => (t.htmlView === view ? t : { ...t, htmlView: view })));

  // Under browser automation the view switch is reachable until the toolbar that opens it exists.
  useEffect(() => {
    if (!navigator.webdriver) return;
    const w = window as {
      __velmorHtmlView?: (view: HtmlView) => void;
      __velmorHtmlOutline?: (on: boolean) => void;
      __velmorHtmlOutlineSeen?: { headings: OutlineHeading[] | null; active: number | null };
    };
    w.__velmorHtmlView = (view) => activeHtml.current && setView(activeHtml.current, view);
    // And the outline feed, until the outline panel takes it: what the frame reports is kept on the window.
    w.__velmorHtmlOutline = (on) => {
      const seen: { headings: OutlineHeading[] | null; active: number | null } = { headings: null, active: null };
      w.__velmorHtmlOutlineSeen = seen;
      setOutlineFeed(
        on ? { onHeadings: (list) => void (seen.headings = list), onActive: (index) => void (seen.active = index), onUserScroll: () => undefined } : null,
      );
    };
    return () => {
      delete w.__velmorHtmlView;
      delete w.__velmorHtmlOutline;
    };
  }, []);

  // A page the host ended because a preview froze it comes back with that
  // file as source. No frame shows before the host has answered: the session
  // may still hold that file in a view with a preview.
  const [recovery, setRecovery] = useState<{ checked: boolean; key: string | null }>({ checked: false, key: null });
  useEffect(() => {
    let live = true;
    void takeRecoveredPreview().then((key) => live && setRecovery({ checked: true, key }));
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    if (!rootReady || !recovery.key) return;
    const tab = tabsRef.current.find((t) => t.id === recovery.key);
    if (tab) {
      setView(tab.id, "source");
      setStatus(FROZEN_PREVIEW_STATUS(tab.name));
    }
    setRecovery({ checked: true, key: null });
  }, [rootReady, recovery.key]);

  const openBrowser = (tab: Tab) => {
    // The file on disk only when it is what the editor shows.
    const path = tab.path && !isDirty(tab) ? tab.path : null;
    void call("open_html_in_browser", { path, content: tab.content }).catch((e: unknown) =>
      setStatus(e instanceof Error ? e.message : typeof e === "string" ? e : "Could not open the browser"),
    );
  };

  /** The tab's pane: the editor alone, or for an HTML file the toolbar, editor and preview. */
  const pane = (tab: Tab, active: boolean, editor: ReactNode): ReactNode => {
    if (!isHtmlFile(tab.path ?? tab.name)) return editor;
    if (active) activeHtml.current = tab.id;
    const view = tab.id === recovery.key ? "source" : htmlViewOf(tab.htmlView);
    return (
      <>
        <HtmlToolbar
          view={view}
          autoUpdate={autoUpdate}
          zoom={zoom}
          onView={(v) => setView(tab.id, v)}
          onToggleAuto={() =>
            setAutoUpdate((on) => {
              writeSetting("htmlAutoUpdate", !on);
              return !on;
            })
          }
          onRefresh={() => setRefreshKey((k) => k + 1)}
          onOpenBrowser={() => openBrowser(tab)}
          onZoom={onZoom}
          outline={options.outline?.toggle ?? null}
        />
        <div className={`html-pane ${view}`} data-html-view={view}>
          <div className="html-pane-source" hidden={view === "preview"}>
            {editor}
          </div>
          {/* Only the active tab's frame lives: a tab switch makes a new one, and a hidden tab's text is dropped. */}
          {active && view !== "source" && recovery.checked && (
            <div className="html-pane-preview">
              <HtmlPreview
                key={tab.id}
                ref={frame}
                tabKey={tab.id}
                content={tab.content}
                autoUpdate={autoUpdate}
                refreshKey={refreshKey}
                zoom={zoom}
                onZoomGesture={onZoom}
                outline={view === "preview" ? outlineFeed : null}
                host={host}
                beforeShow={beforeShow}
                onError={setStatus}
              />
            </div>
          )}
        </div>
      </>
    );
  };

  return {
    pane,
    /** The view switch, for the toolbar and the flows. */
    setView,
    /** The outline panel's preview feed: given while the panel shows, null when it goes. */
    setOutlineFeed,
    /** A jump chosen in the outline panel, when the active HTML tab shows its preview. */
    outlineJump: (index: number) => frame.current?.outlineJump(index),
  };
}
