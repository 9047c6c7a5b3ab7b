// Makes message bodies safe to show, off the page thread (see safeBody.ts).

import { safeBody } from "./safeBody";

export type SanitiseAsk = { id: number; source: string; allowWebImages: boolean };

self.onmessage = (e: MessageEvent<SanitiseAsk>) => {
  const { id, source, allowWebImages } = e.data;
  const post = (data: unknown) => (self as unknown as Worker).postMessage(data);
  try {
    post({ id, ok: true, safe: safeBody(source, allowWebImages) });
  } catch (err) {
    post({ id, ok: false, message: err instanceof Error ? err.message : String(err) });
  }
};
