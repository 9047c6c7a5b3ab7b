// Fetching web resources through the core rather than the page: pictures
// from pasted web pages and exports reach hosts that the page's own fetch
// could not (cross-origin answers without CORS headers). Only http:// and
// https:// addresses pass; the core refuses every other scheme, also after
// a redirect.

import { base64ToBytes, bytesToBase64 } from "./base64";
import { invoke } from "./core";

export interface ClientOptions {
  /** Milliseconds allowed for connecting (the core never waits longer than its own limit). */
  connectTimeout?: number;
  /** Redirects followed; 0 answers the redirect itself. */
  maxRedirections?: number;
  /** Milliseconds allowed for the whole exchange; the core keeps the smaller of this and its own. */
  timeout?: number;
  /** Largest body accepted; the core keeps the smaller of this and its own. */
  maxBytes?: number;
  /**
   * Refuse loopback, private, link-local and multicast addresses, judged by
   * the address actually connected (after names and redirects).
   */
  publicOnly?: boolean;
}

interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

function abortError(): DOMException {
  return new DOMException("The request was cancelled.", "AbortError");
}

// Statuses whose answers may not carry a body in a Response.
const NULL_BODY = new Set([101, 103, 204, 205, 304]);

/** Like the page's own fetch, but performed by the core. */
export async function fetch(input: string | URL | Request, init?: RequestInit & ClientOptions): Promise<Response> {
  const request = new Request(input, init);
  const signal = init?.signal ?? null;
  if (signal?.aborted) throw abortError();

  const headers: [string, string][] = [];
  request.headers.forEach((value, name) => headers.push([name, value]));
  const buffer = request.method === "GET" || request.method === "HEAD" ? null : await request.arrayBuffer();
  const data = buffer && buffer.byteLength > 0 ? bytesToBase64(new Uint8Array(buffer)) : null;

  const rid = await invoke<number>("plugin:http|fetch", {
    method: request.method,
    url: request.url,
    headers,
    data,
    connectTimeout: init?.connectTimeout,
    maxRedirections: init?.maxRedirections,
    timeout: init?.timeout,
    maxBytes: init?.maxBytes,
    ...(init?.publicOnly ? { publicOnly: true } : {}),
  });
  const cancel = () => void invoke("plugin:http|fetch_cancel", { rid }).catch(() => undefined);
  signal?.addEventListener("abort", cancel, { once: true });
  try {
    if (signal?.aborted) throw abortError();
    let head: ResponseHead;
    try {
      head = await invoke<ResponseHead>("plugin:http|fetch_send", { rid });
    } catch (e) {
      if (signal?.aborted) throw abortError();
      throw e;
    }
    if (signal?.aborted) {
      void invoke("plugin:http|fetch_cancel_body", { rid: head.rid }).catch(() => undefined);
      throw abortError();
    }
    const body = base64ToBytes(await invoke<string>("plugin:http|fetch_read_body", { rid: head.rid }));
    const response = new Response(NULL_BODY.has(head.status) ? null : body, {
      // Response takes 200 to 599 only; anything else is the server's fault.
      status: head.status >= 200 && head.status <= 599 ? head.status : 502,
      statusText: head.statusText,
      headers: head.headers,
    });
    Object.defineProperty(response, "url", { value: head.url });
    return response;
  } finally {
    signal?.removeEventListener("abort", cancel);
  }
}
