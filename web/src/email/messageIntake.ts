// A message file that reaches the reading worker in pieces as it is read
// from disk. Its head block is usually in the first piece: the head is read
// and handed over as soon as that block is in, while the rest of a large
// file is still on its way, and the whole message is read once every piece
// has come.

import { EMAIL_MAX_BYTES, emailSizeError, type ParsedEmail } from "./emailModel";
import { EmailReadError, HEAD_SCAN_LIMIT, HOLD_MIN_BYTES, headerEnd, loadEmlParser, parseEmailBytes, parseEmailHead } from "./emailParse";
import { HeldScanner } from "./heldParts";

/** What the page sends for a message read in pieces. */
export type IntakeAsk = { open: string; size: number | null } | { piece: Uint8Array } | { end: true };

/** What the worker answers: the head (at most once), then the whole message or why it could not be read. */
export type IntakeAnswer =
  | { head: ParsedEmail }
  | { ok: true; email: ParsedEmail; bytes: Uint8Array; sha256: string | null }
  | { ok: false; message: string; user: boolean };

/** The bytes of one message as its pieces come, in one buffer. */
export class MessageBuffer {
  private buffer: Uint8Array;
  private used = 0;
  private looking = true;

  constructor(
    expected: number | null,
    private readonly maxBytes = EMAIL_MAX_BYTES,
  ) {
    const tooLarge = expected !== null && expected > maxBytes ? emailSizeError(expected, maxBytes) : null;
    if (tooLarge) throw new EmailReadError(tooLarge);
    this.buffer = new Uint8Array(expected ?? 64 * 1024);
  }

  get length(): number {
    return this.used;
  }

  /** Appends a piece; throws the size refusal once the message grows past what is opened. */
  add(piece: Uint8Array): void {
    const need = this.used + piece.length;
    if (need > this.maxBytes) throw new EmailReadError(emailSizeError(need, this.maxBytes)!);
    if (need > this.buffer.length) {
      // The file grew after its size was taken, or its size was not known.
      const grown = new Uint8Array(Math.min(this.maxBytes, Math.max(need, this.buffer.length * 2)));
      grown.set(this.bytes());
      this.buffer = grown;
    }
    this.buffer.set(piece, this.used);
    this.used = need;
  }

  /**
   * The bytes so far, once they hold the whole head block and something
   * after it; answered once. Null before, and for good once no block ends
   * within the scan limit.
   */
  takeHead(): Uint8Array | null {
    if (!this.looking) return null;
    const end = headerEnd(this.bytes());
    if (end < 0) {
      if (this.used >= HEAD_SCAN_LIMIT) this.looking = false;
      return null;
    }
    // Bytes that end at the blank line read as a file that is all head: a byte more tells them apart.
    if (end >= this.used) return null;
    this.looking = false;
    return this.bytes();
  }

  /** Every byte so far; a view that the next add may leave behind. */
  bytes(): Uint8Array {
    return this.buffer.subarray(0, this.used);
  }
}

async function sha256Of(bytes: Uint8Array): Promise<string | null> {
  try {
    const digest = await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>);
    return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
  } catch {
    // Left to the page, which has the bytes too.
    return null;
  }
}

/**
 * The worker's side of a message read in pieces: takes the asks in the order
 * they come and answers through `post` (with the buffers it may transfer).
 * Asks after a failure are ignored: the page ends the worker on its answer.
 */
export function messageIntake(post: (answer: IntakeAnswer, transfer?: Transferable[]) => void, maxBytes = EMAIL_MAX_BYTES): (ask: IntakeAsk) => Promise<void> {
  let name = "";
  let buffer: MessageBuffer | null = null;
  // Where the large attachments lie is found while the pieces come, not after the last.
  let scanner: HeldScanner | null = null;
  let head: Promise<void> = Promise.resolve();
  let failed = false;
  const fail = (err: unknown) => {
    failed = true;
    post({ ok: false, message: err instanceof Error ? err.message : String(err), user: err instanceof EmailReadError });
  };
  return async (ask) => {
    if (failed) return;
    try {
      if ("open" in ask) {
        name = ask.open;
        buffer = new MessageBuffer(ask.size, maxBytes);
        scanner = new HeldScanner(HOLD_MIN_BYTES);
        // Loaded while the first pieces come.
        loadEmlParser().catch(() => undefined);
        return;
      }
      if (!buffer) throw new Error("a piece came before the message was opened");
      if ("piece" in ask) {
        buffer.add(ask.piece);
        scanner?.feed(buffer.bytes());
        const prefix = buffer.takeHead();
        if (prefix) {
          head = parseEmailHead(prefix, name).then(
            (h) => void (h && !failed && post({ head: h })),
            () => undefined,
          );
        }
        return;
      }
      // The head's reading shares the buffer that is about to be handed to the page.
      await head;
      const bytes = buffer.bytes();
      const held = scanner ? scanner.finish(bytes) : undefined;
      const [email, sha256] = await Promise.all([parseEmailBytes(bytes, name, { held }), sha256Of(bytes)]);
      const transfer = new Set<ArrayBuffer>([bytes.buffer as ArrayBuffer]);
      for (const a of email.attachments) if (a.content) transfer.add(a.content.buffer as ArrayBuffer);
      post({ ok: true, email, bytes, sha256 }, [...transfer]);
    } catch (err) {
      fail(err);
    }
  };
}
