// Where a preview's document comes from: in the program, the host keeps it
// under a fresh private address (a frame made from a string would inherit
// the page's policy, and the file's scripts would not run); elsewhere (a
// browser during development) a blob address.

import { invoke } from "../platform/core";
import { isDesktopRuntime } from "../platform/core";

export interface PreviewHost {
  /** Keeps `doc` for `key` in place of what it had; resolves to the address to load. */
  show(key: string, doc: string): Promise<string>;
  /** Forgets what `key` had. */
  drop(key: string): void;
}

export function desktopPreviewHost(): PreviewHost {
  return {
    show: (key, doc) => invoke<string>("plugin:html-preview|show", { key, text: doc }),
    drop: (key) => void invoke("plugin:html-preview|drop", { key }).catch(() => undefined),
  };
}

export function blobPreviewHost(): PreviewHost {
  const urls = new Map<string, string>();
  return {
    show: async (key, doc) => {
      const old = urls.get(key);
      if (old) URL.revokeObjectURL(old);
      const url = URL.createObjectURL(new Blob([doc], { type: "text/html" }));
      urls.set(key, url);
      return url;
    },
    drop: (key) => {
      const old = urls.get(key);
      if (old) URL.revokeObjectURL(old);
      urls.delete(key);
    },
  };
}

export function defaultPreviewHost(): PreviewHost {
  return isDesktopRuntime() ? desktopPreviewHost() : blobPreviewHost();
}

/** The key of a page the host ended because its preview froze it, once; null otherwise. */
export async function takeRecoveredPreview(): Promise<string | null> {
  if (!isDesktopRuntime()) return null;
  try {
    const key = await invoke<string | null>("plugin:html-preview|recovered");
    return typeof key === "string" ? key : null;
  } catch {
    return null;
  }
}
