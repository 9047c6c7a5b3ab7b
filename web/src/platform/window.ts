// The main window: full screen, bringing it forward, and its close request,
// which the page may hold (to finish a backup) before ending it itself.

import { invoke, listen, type UnlistenFn } from "./core";

/** The event the host sends when the user (or `close`) asks the window to close. */
export const CLOSE_REQUESTED_EVENT = "velmor://close-requested";

export interface CloseRequestedEvent {
  /** Keeps the window open; the handler may call `destroy` later. */
  preventDefault(): void;
  isPreventDefault(): boolean;
}

type CloseHandler = (event: CloseRequestedEvent) => void | Promise<void>;

const closeHandlers = new Set<CloseHandler>();
let closeListener: Promise<UnlistenFn> | null = null;

// One request at a time: every handler runs, in the order they were added,
// and the window goes only when none of them held it.
async function onCloseRequest(): Promise<void> {
  let prevented = false;
  const event: CloseRequestedEvent = {
    preventDefault: () => {
      prevented = true;
    },
    isPreventDefault: () => prevented,
  };
  for (const handler of Array.from(closeHandlers)) {
    try {
      await handler(event);
    } catch (e) {
      // A failing handler must not keep the window open for ever.
      console.error("A close handler failed:", e);
    }
  }
  if (!prevented) await invoke("plugin:window|destroy");
}

export class MainWindow {
  readonly label = "main";

  isFullscreen(): Promise<boolean> {
    return invoke<boolean>("plugin:window|is_fullscreen");
  }

  /** Resolves once the window has changed (or the window manager gave up). */
  async setFullscreen(value: boolean): Promise<void> {
    await invoke("plugin:window|set_fullscreen", { value });
  }

  async show(): Promise<void> {
    await invoke("plugin:window|show");
  }

  async setFocus(): Promise<void> {
    await invoke("plugin:window|set_focus");
  }

  async unminimize(): Promise<void> {
    await invoke("plugin:window|unminimize");
  }

  /** Asks the window to close, as the user would: close handlers hear it. */
  async close(): Promise<void> {
    await invoke("plugin:window|close");
  }

  /** Ends the window and the program, after the page's last calls are answered. */
  async destroy(): Promise<void> {
    await invoke("plugin:window|destroy");
  }

  /**
   * Hears close requests. While any handler is installed the window closes
   * only when no handler calls `preventDefault`; with none, it closes at once.
   */
  async onCloseRequested(handler: CloseHandler): Promise<UnlistenFn> {
    closeHandlers.add(handler);
    // The request's promise goes back to whoever delivered the event, so a
    // deliverer may wait for the window's decision; the host ignores it.
    if (!closeListener) closeListener = listen(CLOSE_REQUESTED_EVENT, () => onCloseRequest());
    const installed = closeListener;
    await installed;
    return () => {
      if (!closeHandlers.delete(handler) || closeHandlers.size > 0) return;
      // The host asks whether anybody listens; with nobody left, it must hear no.
      if (closeListener === installed) closeListener = null;
      void installed.then((stop) => stop());
    };
  }
}

const current = new MainWindow();

/** The window this page is shown in: always "main" in this program. */
export function getCurrentWindow(): MainWindow {
  return current;
}
