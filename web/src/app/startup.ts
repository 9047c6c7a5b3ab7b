// The window's start: the session (unless it was read before the root
// mounted), the platform, then readiness; once ready, the file named on the
// command line, the files and capture links that arrived before, and the
// first look at open files. Every step runs on by itself: a failure in one
// stops none of the others.

import { useEffect, useRef, useState } from "react";
import { openInitialDocument, takePendingOpenFiles } from "../documents/documents";
import { messageOf } from "../documents/saving";
import { isDesktopRuntime } from "../platform/core";
import { listen } from "../platform/event";
import { appPlatform } from "../platform/platformInfo";
import { getCurrentWebview, type DragDropEvent } from "../platform/webview";
import { joinStartedTabs, loadSession, sessionStart } from "../tabs/session";
import type { SessionKeeper } from "../tabs/sessionKeeper";
import { sameSession } from "../tabs/workspaceStore";
import type { WorkspaceServices } from "./services";
import { afterFirstScreen } from "./firstNote";
import { windowTitle } from "./statusLine";

const FIRST_CHECK_DELAY_MS = 800;
const UNREACHABLE_RECHECK_MS = 20_000;

export interface Startup {
  ready: boolean;
  platform: string;
}

/**
 * What the root still reads of the stored session: all of it ("whole"), the
 * tabs besides the active one it started with ("rest"), or nothing, when the
 * whole document was read before the root.
 */
export type StoredSessionLoad = "whole" | "rest" | "none";

/** Settles once the frame being drawn now has been painted. */
function afterFrame(): Promise<void> {
  // The root's first render mounts the editor on the frame after: two frames.
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0))));
}

/**
 * Part A at mount (session, platform, readiness); part B once ready (the
 * initial open and the queues, then the first outside-change check).
 */
export function useStartup(services: WorkspaceServices, keeper: SessionKeeper, loadStoredSession: StoredSessionLoad, drainCaptures: () => Promise<void>): Startup {
  const [ready, setReady] = useState(false);
  const [platform, setPlatform] = useState("…");
  const drain = useRef(drainCaptures);
  drain.current = drainCaptures;

  useEffect(() => {
    let live = true;
    const setReadyWith = (answer: string) => {
      if (!live) return;
      setPlatform(answer);
      setReady(true);
    };
    void (async () => {
      let unwritten = false;
      if (loadStoredSession === "rest") {
        // Asked now, answered while the rest of the session crosses.
        void appPlatform();
        // The other tabs' text is megabytes: it crosses after the active note is on screen.
        const { store } = services;
        const shown = store.sessionParts();
        // Text typed before the rest arrives is kept, joined with the stored tabs by the core.
        keeper.startPartial();
        // Not before the note is on screen: reading and building the other tabs holds the page.
        await Promise.all([afterFirstScreen(), afterFrame()]);
        const whole = await loadSession();
        if (!live) return;
        // What changed meanwhile (text typed, a tab closed or opened) is not in the file yet.
        unwritten = !sameSession(shown, store.sessionParts());
        // Without the whole document the window holds one of its tabs: writing that
        // alone would drop every other tab's unsaved text from the file, so saves
        // stay joined with the stored tabs.
        if (!whole || !shown.activeTabId) return void setReadyWith(await appPlatform());
        store.update({ tabs: joinStartedTabs(whole, shown.activeTabId, store.getState().tabs) });
      }
      const doc = loadStoredSession === "whole" ? await loadSession() : null;
      if (!live) return;
      if (doc) {
        const start = sessionStart(doc);
        services.store.update({
          ...(start.tabs ? { tabs: start.tabs } : {}),
          vaults: start.vaults,
          activeVaultId: start.activeVaultId,
          recentFiles: start.recentFiles,
          untitledCounter: start.untitledCounter,
        });
        if (start.tabs) services.store.activate(start.activeTabId);
      }
      keeper.start(unwritten);
      setReadyWith(await appPlatform());
    })();
    return () => {
      live = false;
    };
  }, [services, keeper, loadStoredSession]);

  useEffect(() => {
    if (!ready) return;
    let live = true;
    const { road } = services;
    void (async () => {
      try {
        const initial = await openInitialDocument(road.checker);
        if (initial?.path && live) await road.openPath(initial.path);
      } catch (e) {
        services.status.set(messageOf(e, "Could not open initial file"));
      }
      for (const path of await takePendingOpenFiles()) {
        if (!live) return;
        await road.openPath(path);
      }
      await drain.current();
    })();
    const first = setTimeout(() => void road.checkFiles(), FIRST_CHECK_DELAY_MS);
    // Files that cannot be reached are looked at again every 20 s.
    let recheck: ReturnType<typeof setInterval> | null = null;
    const followHealth = () => {
      const any = road.getHealth().unreachable.size > 0;
      if (any && !recheck) recheck = setInterval(() => void road.checkFiles(), UNREACHABLE_RECHECK_MS);
      if (!any && recheck) {
        clearInterval(recheck);
        recheck = null;
      }
    };
    const stopHealth = road.subscribe(followHealth);
    return () => {
      live = false;
      clearTimeout(first);
      stopHealth();
      if (recheck) clearInterval(recheck);
    };
  }, [ready, services]);

  return { ready, platform };
}

export interface WindowHooks {
  onDragDrop(event: DragDropEvent): void;
  /** The window came to the front: another program may have changed files meanwhile. */
  onFocus(): void;
  openSearch(): void;
}

/**
 * The window's own listeners, installed once: the keys (the action
 * registry), files handed over while the page runs, drops, the page's own
 * save, find and zoom events, focus, the title, and the last session write
 * as the page goes away (closing the window asks nothing, so the session is
 * the only copy of unsaved text).
 */
export function useWindowHooks(services: WorkspaceServices, keeper: SessionKeeper, hooks: WindowHooks): void {
  const latest = useRef(hooks);
  latest.current = hooks;
  useEffect(() => {
    const { store, road, status, editors, actions } = services;
    let live = true;
    const stops: (() => void)[] = [actions.attach(window)];
    /** A listener whose installation finishes after the root went away is removed at once. */
    const keep = (installing: Promise<() => void>) =>
      void installing.then(
        (stop) => (live ? stops.push(stop) : stop()),
        () => undefined,
      );
    if (isDesktopRuntime()) {
      keep(getCurrentWebview().onDragDropEvent(({ payload }) => latest.current.onDragDrop(payload)));
      // Files handed over while the page runs open one after another, in the order they came.
      let opening = Promise.resolve();
      keep(
        listen<string>("open-file-request", (e) => {
          const path = e.payload;
          if (typeof path !== "string") return;
          opening = opening.then(() => (live ? road.openPath(path) : undefined));
          return opening;
        }),
      );
    }
    const on = <K extends keyof WindowEventMap>(name: K, handler: (e: WindowEventMap[K]) => void) => {
      window.addEventListener(name, handler);
      stops.push(() => window.removeEventListener(name, handler));
    };
    on("velmor-save", (e) => void (e.detail?.shift ? road.saveAs() : road.save()));
    on("velmor-find", () => latest.current.openSearch());
    on("velmor-zoom", (e) => status.set(`Editor zoom ${e.detail.percent}%`));
    on("focus", () => latest.current.onFocus());
    on("beforeunload", () => {
      editors.flushAll();
      void keeper.writeNow();
    });
    const title = () => {
      const next = windowTitle(store.activeTab());
      if (document.title !== next) document.title = next;
    };
    title();
    stops.push(store.subscribe(title));
    return () => {
      live = false;
      for (const stop of stops.splice(0)) stop();
    };
  }, [services, keeper]);
}
