// Reading a message file into the reader's record: the size limit first,
// then the parse in a worker that is ended when it runs past its time. The
// file is given whole, or streamed to the worker as it is read from disk.

import { emailSizeError, type ParsedEmail } from "./emailModel";
import { EmailReadError, MSG_READ_FAILED, loadEmlParser, parseEmailBytes, parseEmailHead } from "./emailParse";
import { decodeHeld, type HeldEncoding } from "./heldParts";
import { MessageBuffer, type IntakeAnswer } from "./messageIntake";

export { EmailReadError, emailSizeError };

/** How long one message may take to read before the reading is given up. */
export const EMAIL_READ_LIMIT_MS = 20_000;

export const READ_TOO_LONG = `${MSG_READ_FAILED}reading it took too long`;

function makeWorker(): Worker | null {
  if (typeof Worker === "undefined") return null;
  try {
    return new Worker(new URL("./emailWorker.ts", import.meta.url), { type: "module" });
  } catch {
    return null;
  }
}

type WorkerAnswer = { head: ParsedEmail } | { ok: true; email: ParsedEmail } | { ok: false; message: string; user: boolean };

/**
 * The message in `bytes` (a file named `fileName`). Rejects with an
 * EmailReadError whose message is the one the user sees. `onHead` is given
 * the message's head alone (no body, no attachments) when it is known
 * before the whole message is.
 */
export async function readEmail(
  bytes: Uint8Array,
  fileName: string,
  limitMs = EMAIL_READ_LIMIT_MS,
  onHead?: (head: ParsedEmail) => void,
): Promise<ParsedEmail> {
  const tooLarge = emailSizeError(bytes.length);
  if (tooLarge) throw new EmailReadError(tooLarge);
  const worker = makeWorker();
  if (!worker) {
    try {
      return withLoaders(await parseEmailBytes(bytes, fileName), bytes);
    } catch (e) {
      // Told the same way as from the worker: the reader shows what went wrong.
      throw e instanceof EmailReadError ? e : new EmailReadError(e instanceof Error ? e.message : String(e));
    }
  }
  const email = await new Promise<ParsedEmail>((resolve, reject) => {
    const timer = setTimeout(() => {
      worker.terminate();
      reject(new EmailReadError(READ_TOO_LONG));
    }, limitMs);
    worker.onmessage = (e: MessageEvent<WorkerAnswer>) => {
      if ("head" in e.data) {
        onHead?.(e.data.head);
        return;
      }
      clearTimeout(timer);
      worker.terminate();
      const answer = e.data;
      if (answer.ok) resolve(answer.email);
      else reject(new EmailReadError(answer.message));
    };
    worker.onerror = (e) => {
      clearTimeout(timer);
      worker.terminate();
      reject(new EmailReadError(e.message || "Could not read this email"));
    };
    worker.postMessage({ bytes, name: fileName });
  });
  return withLoaders(email, bytes);
}

/** Head blocks up to this size are read on the page as well, so the head need not wait for the worker to start. */
export const PAGE_HEAD_BYTES = 64 * 1024;

/** A message file as it is read from disk: its size when known, and its bytes as they come. */
export interface ByteStream {
  size: number | null;
  body: ReadableStream<Uint8Array>;
}

export interface ReadMessage {
  email: ParsedEmail;
  /** The whole file. */
  bytes: Uint8Array;
  /** The file's SHA-256 when the reading worker could take it; null leaves it to the caller. */
  sha256: string | null;
}

async function collect(body: ReadableStream<Uint8Array>): Promise<Uint8Array> {
  const pieces: Uint8Array[] = [];
  let size = 0;
  const reader = body.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    pieces.push(value);
    size += value.length;
    const tooLarge = emailSizeError(size);
    if (tooLarge) {
      void reader.cancel().catch(() => undefined);
      throw new EmailReadError(tooLarge);
    }
  }
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const p of pieces) {
    bytes.set(p, at);
    at += p.length;
  }
  return bytes;
}

/**
 * The message in `stream` (a file named `fileName`), handed to the worker
 * piece by piece as the file is read, so its head can be shown while a large
 * file is still coming and the page never holds the whole read. Rejects as
 * readEmail does, and with the reading's own failure when the file cannot be
 * opened or read to its end. The time limit counts from the last piece.
 */
export async function readEmailStream(
  opening: ByteStream | Promise<ByteStream>,
  fileName: string,
  limitMs = EMAIL_READ_LIMIT_MS,
  onHead?: (head: ParsedEmail) => void,
): Promise<ReadMessage> {
  // The worker starts while the file is being opened: its start is most of the wait for the head.
  const worker = makeWorker();
  let stream: ByteStream;
  try {
    stream = await opening;
  } catch (e) {
    worker?.terminate();
    throw e;
  }
  const tooLarge = stream.size === null ? null : emailSizeError(stream.size);
  if (tooLarge) {
    worker?.terminate();
    void stream.body.cancel().catch(() => undefined);
    throw new EmailReadError(tooLarge);
  }
  if (!worker) {
    const bytes = await collect(stream.body);
    return { email: await readEmail(bytes, fileName, limitMs), bytes, sha256: null };
  }
  const reader = stream.body.getReader();
  return new Promise<ReadMessage>((resolve, reject) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let over = false;
    const finish = (settle: () => void) => {
      if (over) return;
      over = true;
      clearTimeout(timer);
      worker.terminate();
      void reader.cancel().catch(() => undefined);
      settle();
    };
    let headShown = false;
    const showHead = (head: ParsedEmail) => {
      if (over || headShown) return;
      headShown = true;
      onHead?.(head);
    };
    // A head block of ordinary size is read here from the first pieces, while
    // the worker may still be starting; a longer one is left to the worker.
    let watch = onHead ? new MessageBuffer(null, PAGE_HEAD_BYTES) : null;
    if (watch) loadEmlParser().catch(() => undefined);
    const watchHead = (piece: Uint8Array) => {
      if (!watch) return;
      watch.add(piece.subarray(0, PAGE_HEAD_BYTES - watch.length));
      const prefix = watch.takeHead();
      if (prefix) {
        void parseEmailHead(prefix, fileName).then((h) => h && showHead(h), () => undefined);
        watch = null;
      } else if (watch.length >= PAGE_HEAD_BYTES) {
        watch = null;
      }
    };
    worker.onmessage = (e: MessageEvent<IntakeAnswer>) => {
      const answer = e.data;
      if ("head" in answer) {
        showHead(answer.head);
        return;
      }
      finish(() =>
        answer.ok
          ? resolve({ email: withLoaders(answer.email, answer.bytes), bytes: answer.bytes, sha256: answer.sha256 })
          : reject(new EmailReadError(answer.message)),
      );
    };
    worker.onerror = (e) => finish(() => reject(new EmailReadError(e.message || "Could not read this email")));
    worker.postMessage({ open: fileName, size: stream.size });
    void (async () => {
      try {
        for (;;) {
          const { done, value } = await reader.read();
          if (over) return;
          if (done) break;
          // A piece that owns its buffer moves to the worker; one that shares it is copied.
          watchHead(value);
          const own = value.byteOffset === 0 && value.byteLength === value.buffer.byteLength;
          worker.postMessage({ piece: value }, own ? [value.buffer as ArrayBuffer] : []);
        }
        worker.postMessage({ end: true });
        timer = setTimeout(() => finish(() => reject(new EmailReadError(READ_TOO_LONG))), limitMs);
      } catch (e) {
        finish(() => reject(new EmailReadError(`Could not read this file to its end (${e instanceof Error ? e.message : String(e)})`)));
      }
    })();
  });
}

/** Gives each attachment left encoded in `bytes` the step that decodes it, once. */
function withLoaders(email: ParsedEmail, bytes: Uint8Array): ParsedEmail {
  for (const att of email.attachments ?? []) {
    const source = att.source;
    if (att.content || !source) continue;
    let reading: Promise<Uint8Array> | null = null;
    att.load = () =>
      (reading ??= decodeInWorker(bytes.slice(source.start, source.end), source.encoding).catch((e: unknown) => {
        reading = null;
        throw new EmailReadError(`${att.filename} could not be read from this email (${e instanceof Error ? e.message : String(e)})`);
      }));
  }
  return email;
}

/** Decodes an attachment's body off the page thread: a large one takes long enough to be felt. */
function decodeInWorker(encoded: Uint8Array, encoding: HeldEncoding): Promise<Uint8Array> {
  const worker = makeWorker();
  if (!worker) return Promise.resolve().then(() => decodeHeld(encoded, encoding));
  return new Promise<Uint8Array>((resolve, reject) => {
    worker.onmessage = (e: MessageEvent<{ ok: true; bytes: Uint8Array } | { ok: false; message: string }>) => {
      worker.terminate();
      if (e.data.ok) resolve(e.data.bytes);
      else reject(new Error(e.data.message));
    };
    worker.onerror = (e) => {
      worker.terminate();
      reject(new Error(e.message || "the reading stopped"));
    };
    worker.postMessage({ decode: encoded, encoding }, [encoded.buffer as ArrayBuffer]);
  });
}
