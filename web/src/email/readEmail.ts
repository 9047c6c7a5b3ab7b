// Reading a message file into the reader's record: the size limit first,
// then the parse in a worker that is ended when it runs past its time.

import { EMAIL_MAX_BYTES, type ParsedEmail } from "./emailModel";
import { EmailReadError, MSG_READ_FAILED, parseEmailBytes } from "./emailParse";
import { decodeHeld, type HeldEncoding } from "./heldParts";

export { EmailReadError };

/** How long one message may take to read before the reading is given up. */
export const EMAIL_READ_LIMIT_MS = 20_000;

export const READ_TOO_LONG = `${MSG_READ_FAILED}reading it took too long`;

/** The refusal for a file of this many bytes, or null when it may be read. */
export function emailSizeError(byteLength: number): string | null {
  if (byteLength <= EMAIL_MAX_BYTES) return null;
  return `This file is ${Math.round(byteLength / 1_048_576)} MB, larger than the 100 MB Velmor opens.`;
}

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
