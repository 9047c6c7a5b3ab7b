// Makes message bodies safe to show, off the page thread (see safeBody.ts).

import { safeBody, safeStart, BODY_PIECE_CHARS } from "./safeBody";

export type SanitiseAsk = { id: number; source: string; allowWebImages: boolean };

self.onmessage = (e: MessageEvent<SanitiseAsk>) => {
  const { id, source, allowWebImages } = e.data;
  const post = (data: unknown) => (self as unknown as Worker).postMessage(data);
  try {
    // A long body's start goes ahead, to be shown while the rest is cleaned.
    const first = safeStart(source, allowWebImages);
    if (first) post({ id, first });
    post({ id, ok: true, safe: safeBody(source, allowWebImages, BODY_PIECE_CHARS, first?.taken ?? 0) });
  } catch (err) {
    post({ id, ok: false, message: err instanceof Error ? err.message : String(err) });
  }
};
