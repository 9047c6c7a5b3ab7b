// The root's part of capturing: the "capture-url" listener, the links queued
// before the page was ready, and the Quick Capture shortcuts. The steps
// themselves are createCaptureOps; this hook only connects them to the
// root's state.

import { useEffect, useRef, useState } from "react";
import { createCaptureOps, loadConnectedApps, type CaptureOps, type CaptureRoot } from "./captureLinks";
import { captureHotkeyStatus, focusMainWindow, readClipboardPng, registerCaptureShortcuts } from "./quickCapture";
import { readClipboardHtml, readClipboardText } from "../platform/clipboard";
import { DEFAULT_CAPTURE_SETTINGS, loadCaptureSettings, type CaptureSettings } from "../prefs/captureSettings";
import { htmlToMarkdown } from "../pictures/htmlImages";
import { convertFileSrc, isDesktopRuntime } from "../platform/core";
import { readSetting } from "../prefs/settingKeys";
import { makeTab } from "../tabs/tab";
import { useWorkspaceStore } from "../tabs/workspaceStore";
import { announceFilesChanged } from "../platform/events";
import { useSetStatus } from "../ui/status";
import { bytesToBase64 } from "../platform/base64";
import { call } from "../platform/commands";
import { listen } from "../platform/event";


async function readPictureFile(path: string, maxBytes: number): Promise<Uint8Array | null> {
  try {
    const answer = await fetch(convertFileSrc(path));
    if (!answer.ok) return null;
    const length = Number(answer.headers.get("content-length") ?? "0");
    if (length > maxBytes) {
      await answer.body?.cancel();
      return null;
    }
    return new Uint8Array(await answer.arrayBuffer());
  } catch {
    return null;
  }
}

export function useCapture(ready: boolean): { drainPendingCaptures: () => Promise<void> } {
  const store = useWorkspaceStore();
  const setStatus = useSetStatus();
  const [settings, setSettings] = useState<CaptureSettings>(() => ({ ...DEFAULT_CAPTURE_SETTINGS }));
  const settingsRef = useRef(settings);
  const mounted = useRef(true);
  const opsRef = useRef<CaptureOps | null>(null);

  if (!opsRef.current) {
    const root: CaptureRoot = {
      settings: () => settingsRef.current,
      activeTab: () => store.activeTab(),
      setTabText: (id, text) => {
        store.updateTab(id, (t) => ({ ...t, content: text }));
        store.activate(id);
      },
      openNewTab: (name, text, cursorLine) => {
        const tab = { ...makeTab(text, name, null), savedContent: "" };
        store.setTabs((list) => [...list, tab]);
        store.activate(tab.id);
        store.requestLine(tab.id, cursorLine);
        store.setMode("live");
      },
      takeUntitledNumber: () => store.takeUntitledNumber(),
      setStatus,
      focusWindow: () => void focusMainWindow(),
      kbRoot: () => readSetting("kbRoot"),
      refreshKb: () => {
        const root = readSetting("kbRoot");
        if (root) announceFilesChanged([root]);
      },
      connectedApps: () => loadConnectedApps(),
      readPictureFile,
      saveImage: async (destDir, stem, ext, dataBase64) => call("save_image_bytes", { destDir, stem, ext, dataBase64 }) as Promise<string>,
      kbCreate: async (root, filename, content) => call("kb_create", { root, filename, content }) as Promise<string>,
      htmlToMarkdown: async (html) => htmlToMarkdown(html),
      now: () => new Date(),
    };
    opsRef.current = createCaptureOps(root);
  }

  // Settings once at mount; the links are taken only while the user allows them.
  useEffect(() => {
    mounted.current = true;
    void loadCaptureSettings().then(
      (s) => {
        settingsRef.current = s;
        if (mounted.current) setSettings(s);
      },
      () => undefined,
    );
    if (!isDesktopRuntime()) return () => void (mounted.current = false);
    let stop: (() => void) | null = null;
    let live = true;
    listen<string>("capture-url", (e) => {
      if (typeof e.payload === "string") void opsRef.current!.receiveLink(e.payload);
    }).then(
        (unlisten) => (live ? (stop = unlisten) : unlisten()),
        () => undefined,
      );
    return () => {
      live = false;
      mounted.current = false;
      stop?.();
    };
  }, []);

  // The Quick Capture shortcuts, registered again whenever their settings change.
  const { enabled, hotkeyNew, hotkeyAppend } = settings;
  useEffect(() => {
    if (!ready || !isDesktopRuntime() || !enabled) return;
    let live = true;
    let undo: (() => Promise<void>) | null = null;
    const onPress = async (action: "new" | "append") => {
      const ops = opsRef.current!;
      const [text, html] = await Promise.all([readClipboardText(), readClipboardHtml()]);
      if (!text.trim() && !html.trim()) {
        const png = await readClipboardPng();
        if (png) {
          const capture = { action, text: "", images: [], caption: "", source: "", key: "" };
          void ops.enqueue(() => ops.placePictures(capture, [{ base64: bytesToBase64(png), ext: "png", bytes: png.length }], 0));
          return;
        }
      }
      await ops.captureText(text, html, action);
    };
    void registerCaptureShortcuts({ new: hotkeyNew, append: hotkeyAppend }, (a) => void onPress(a)).then((reg) => {
      if (!live) return void reg.unregister();
      undo = reg.unregister;
      const status = captureHotkeyStatus(reg);
      if (status) setStatus(status);
    });
    return () => {
      live = false;
      void undo?.();
    };
  }, [ready, enabled, hotkeyNew, hotkeyAppend]);

  return {
    /** The links the system handed over before the page was ready, in order. */
    drainPendingCaptures: async () => {
      if (!isDesktopRuntime()) return;
      let urls: string[] = [];
      try {
        urls = ((await call("take_pending_capture", {})) as string[] | null) ?? [];
      } catch {
        return;
      }
      const settings = await loadCaptureSettings().catch(() => settingsRef.current);
      settingsRef.current = settings;
      await opsRef.current!.drainQueued(urls, () => mounted.current);
    },
  };
}
