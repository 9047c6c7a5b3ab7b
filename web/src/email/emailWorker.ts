// Reads one message off the page thread, so a large or hostile file never
// stalls the window; the page ends this worker when it takes too long.

import { EmailReadError, parseEmailBytes } from "./emailParse";

self.onmessage = async (e: MessageEvent<{ bytes: Uint8Array; name: string }>) => {
  try {
    const email = await parseEmailBytes(e.data.bytes, e.data.name);
    const transfer = email.attachments.map((a) => a.content.buffer as ArrayBuffer);
    (self as unknown as Worker).postMessage({ ok: true, email }, [...new Set(transfer)]);
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err);
    (self as unknown as Worker).postMessage({ ok: false, message, user: err instanceof EmailReadError });
  }
};
