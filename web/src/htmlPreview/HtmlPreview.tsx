import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from "react";
import type { OutlineHeading } from "../outline/outlineHeadings";
import { activeIndexOf, gestureDir, headingsOf, HTML_UPDATE_DELAY_MS } from "./htmlPreviewModel";
import { newGestureKey, previewDocument } from "./injectedScript";
import type { PreviewHost } from "./previewHost";

/** The outline panel's feed from the rendered page. */
export interface PreviewOutlineFeed {
  onHeadings(list: OutlineHeading[]): void;
  onActive(index: number): void;
  onUserScroll(): void;
}

export interface HtmlPreviewHandle {
  outlineJump(index: number): void;
}

export interface HtmlPreviewProps {
  /** The tab's id: the host keeps one text per tab. */
  tabKey: string;
  content: string;
  autoUpdate: boolean;
  refreshKey: number;
  zoom: number;
  onZoomGesture(dir: number): void;
  outline?: PreviewOutlineFeed | null;
  host: PreviewHost;
  /** Runs before a new text goes to the frame (the root saves the session: a frozen page loses nothing). */
  beforeShow?: () => Promise<void>;
  onError?: (message: string) => void;
}

export const SANDBOX = "allow-scripts allow-popups allow-modals allow-forms";

/**
 * The frame showing an HTML file's text as a page, in a sandbox: the file's
 * scripts run in an origin of their own, with no way into the program.
 */
export const HtmlPreview = forwardRef<HtmlPreviewHandle, HtmlPreviewProps>(function HtmlPreview(props, ref) {
  const { tabKey, content, autoUpdate, refreshKey, zoom, outline, host } = props;
  const frame = useRef<HTMLIFrameElement | null>(null);
  const [shown, setShown] = useState(content);
  const [src, setSrc] = useState<string | null>(null);
  // What the message handler reads, always the newest.
  const live = useRef({ zoom, outline, onZoomGesture: props.onZoomGesture });
  live.current = { zoom, outline, onZoomGesture: props.onZoomGesture };
  const latest = useRef({ content, beforeShow: props.beforeShow, onError: props.onError });
  latest.current = { content, beforeShow: props.beforeShow, onError: props.onError };

  const gestureKey = useRef("");
  gestureKey.current ||= newGestureKey();

  const post = (msg: unknown) => frame.current?.contentWindow?.postMessage(msg, "*");

  // Typing restarts the timer; the frame takes the newest text when it runs out.
  useEffect(() => {
    if (!autoUpdate) return;
    const timer = setTimeout(() => setShown(latest.current.content), HTML_UPDATE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [content, autoUpdate]);

  // Refresh shows the current text at once.
  const firstRefresh = useRef(true);
  useEffect(() => {
    if (firstRefresh.current) {
      firstRefresh.current = false;
      return;
    }
    setShown(latest.current.content);
  }, [refreshKey]);

  // A newer text makes an older, late address count for nothing.
  useEffect(() => {
    let current = true;
    void (async () => {
      try {
        await latest.current.beforeShow?.();
        const address = await host.show(tabKey, previewDocument(shown, gestureKey.current));
        if (current) setSrc(address);
      } catch (e) {
        if (current) latest.current.onError?.(e instanceof Error ? e.message : String(e));
      }
    })();
    return () => {
      current = false;
    };
  }, [shown, tabKey, host]);

  useEffect(() => () => host.drop(tabKey), [tabKey, host]);

  useEffect(() => {
    const onMessage = (e: MessageEvent) => {
      if (!frame.current || e.source !== frame.current.contentWindow) return;
      const data: unknown = e.data;
      if (typeof data !== "object" || data === null) return;
      const type = (data as { type?: unknown }).type;
      const { outline: feed } = live.current;
      switch (type) {
        case "velmor-zoom-ready":
          post({ type: "velmor-zoom", zoom: live.current.zoom });
          if (feed) post({ type: "velmor-outline-on", on: true });
          break;
        case "velmor-zoom-gesture": {
          // Only the program's own gesture script knows the key.
          if ((data as { key?: unknown }).key !== gestureKey.current) break;
          const dir = gestureDir(data);
          if (dir !== null) live.current.onZoomGesture(dir);
          break;
        }
        case "velmor-outline": {
          const list = headingsOf(data);
          if (list && feed) feed.onHeadings(list);
          break;
        }
        case "velmor-outline-active": {
          const index = activeIndexOf(data);
          if (index !== null && feed) feed.onActive(index);
          break;
        }
        case "velmor-outline-user":
          feed?.onUserScroll();
          break;
      }
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, []);

  useEffect(() => {
    post({ type: "velmor-zoom", zoom });
  }, [zoom]);

  const hasFeed = !!outline;
  const firstFeed = useRef(true);
  useEffect(() => {
    if (firstFeed.current) {
      firstFeed.current = false;
      if (!hasFeed) return;
    }
    post({ type: "velmor-outline-on", on: hasFeed });
  }, [hasFeed]);

  useImperativeHandle(ref, () => ({ outlineJump: (index: number) => post({ type: "velmor-outline-jump", index }) }), []);

  return (
    <iframe
      ref={frame}
      className="html-preview-frame"
      title="HTML preview"
      sandbox={SANDBOX}
      src={src ?? undefined}
      data-testid="html-preview-frame"
    />
  );
});
