// Reads one message off the page thread, so a large or hostile file never
// stalls the window; the page ends this worker when it takes too long. The
// same worker decodes one held-back attachment when the page asks for it.

import { EmailReadError, parseEmailBytes, parseEmailHead } from "./emailParse";
import { decodeHeld, type HeldEncoding } from "./heldParts";

type Ask = { bytes: Uint8Array; name: string } | { decode: Uint8Array; encoding: HeldEncoding };

const post = (data: unknown, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(data, transfer);

self.onmessage = async (e: MessageEvent<Ask>) => {
  if ("decode" in e.data) {
    try {
      const bytes = decodeHeld(e.data.decode, e.data.encoding);
      post({ ok: true, bytes }, [bytes.buffer]);
    } catch (err) {
      post({ ok: false, message: err instanceof Error ? err.message : String(err) });
    }
    return;
  }
  try {
    // The head first: a large message's body takes a while to parse, and
    // the reader can show who wrote what meanwhile.
    const head = await parseEmailHead(e.data.bytes, e.data.name).catch(() => null);
    if (head) post({ head });
    const email = await parseEmailBytes(e.data.bytes, e.data.name);
    const transfer = email.attachments.flatMap((a) => (a.content ? [a.content.buffer as ArrayBuffer] : []));
    post({ ok: true, email }, [...new Set(transfer)]);
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err);
    post({ ok: false, message, user: err instanceof EmailReadError });
  }
};
