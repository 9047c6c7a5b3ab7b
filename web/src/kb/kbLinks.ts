// Knowledge-base capture links: "velmor://kb?content=…&title=…&tags=a,b".

export const KB_CAPTURE_TYPES = ["case", "snippet", "reference", "idea"] as const;
export type KbCaptureType = (typeof KB_CAPTURE_TYPES)[number];

export interface KbCapture {
  content: string;
  title?: string;
  tags?: string[];
  type?: KbCaptureType;
  source?: string;
}

/** The link's target: its host, or for "velmor:kb?…" its path without leading "/". */
export function velmorLinkTarget(text: string): { url: URL; target: string } | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== "velmor:") return null;
  const target = (url.host || url.pathname.replace(/^\/+/, "")).toLowerCase();
  return { url, target };
}

/** The fields of a knowledge-base capture link, or null for any other text. */
export function parseKbCaptureUrl(text: string): KbCapture | null {
  const link = velmorLinkTarget(text);
  if (!link || link.target !== "kb") return null;
  const q = link.url.searchParams;
  const capture: KbCapture = { content: q.get("content") ?? q.get("text") ?? "" };
  const title = q.get("title");
  if (title !== null) capture.title = title;
  const tags = (q.get("tags") ?? "")
    .split(",")
    .map((t) => t.trim())
    .filter(Boolean);
  if (tags.length) capture.tags = tags;
  const type = (q.get("type") ?? "").toLowerCase();
  if ((KB_CAPTURE_TYPES as readonly string[]).includes(type)) capture.type = type as KbCaptureType;
  const source = q.get("source");
  if (source !== null) capture.source = source;
  return capture;
}
