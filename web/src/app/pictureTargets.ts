// Which document a picture, a QR code or a toolbar command goes into: the
// document on screen. While the knowledge base shows, that is its open
// entry; the tab under it is hidden and must not change where nobody sees it.

import type { PictureDoc } from "../pictures/picturePaste";

export interface ShownDocument extends PictureDoc {
  /** The editor's id: the tab's, or the entry editor's. */
  id: string;
  /** Whether it is a tab (only a tab's first save fetches pasted web pictures). */
  tab: boolean;
}

export interface ShownState {
  kbShown: boolean;
  entry: { path: string | null } | null;
  /** The knowledge base's folder; "" while none is set. */
  kbRoot: string;
  activeTab: { id: string; path: string | null } | null;
  kbEditorId: string;
}

export function shownDocument(s: ShownState): ShownDocument | null {
  if (s.kbShown) {
    // An entry not saved yet belongs in the knowledge base already: its pictures go to the root's assets.
    return s.entry ? { id: s.kbEditorId, tab: false, path: s.entry.path, ownFolder: s.kbRoot || null } : null;
  }
  return s.activeTab ? { id: s.activeTab.id, tab: true, path: s.activeTab.path } : null;
}
