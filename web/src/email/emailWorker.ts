// Reads one message off the page thread, so a large or hostile file never
// stalls the window; the page ends this worker when it takes too long.

import { EmailReadError, parseEmailBytes, parseEmailHead } from "./emailParse";

self.onmessage = async (e: MessageEvent<{ bytes: Uint8Array; name: string }>) => {
  try {
    // The head first: a large message's body and attachments take seconds
    // to decode, and the reader can show who wrote what meanwhile.
    const head = await parseEmailHead(e.data.bytes, e.data.name).catch(() => null);
    if (head) (self as unknown as Worker).postMessage({ head });
    const email = await parseEmailBytes(e.data.bytes, e.data.name);
    const transfer = email.attachments.map((a) => a.content.buffer as ArrayBuffer);
    (self as unknown as Worker).postMessage({ ok: true, email }, [...new Set(transfer)]);
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err);
    (self as unknown as Worker).postMessage({ ok: false, message, user: err instanceof EmailReadError });
  }
};
