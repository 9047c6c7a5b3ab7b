// Reading a message file into the reader's record: the size limit first,
// then the parse in a worker that is ended when it runs past its time.

import { EMAIL_MAX_BYTES, type ParsedEmail } from "./emailModel";
import { EmailReadError, MSG_READ_FAILED, parseEmailBytes } from "./emailParse";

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
    return parseEmailBytes(bytes, fileName);
  }
  return new Promise<ParsedEmail>((resolve, reject) => {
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
}
