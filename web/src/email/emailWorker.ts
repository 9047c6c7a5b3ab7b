// Reads one message off the page thread, so a large or hostile file never
// stalls the window; the page ends this worker when it takes too long. The
// message comes whole, or in pieces as the file is read. The same worker
// decodes one held-back attachment when the page asks for it.

import { EmailReadError, parseEmailBytes, parseEmailHead } from "./emailParse";
import { decodeHeld, type HeldEncoding } from "./heldParts";
import { messageIntake, type IntakeAsk } from "./messageIntake";

type Ask = { bytes: Uint8Array; name: string } | { decode: Uint8Array; encoding: HeldEncoding } | IntakeAsk;

const post = (data: unknown, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(data, transfer);

// Pieces are taken one after another, in the order they were sent.
const intake = messageIntake(post);
let taking = Promise.resolve();

self.onmessage = async (e: MessageEvent<Ask>) => {
  if ("open" in e.data || "piece" in e.data || "end" in e.data) {
    const ask = e.data;
    taking = taking.then(() => intake(ask));
    return;
  }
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
