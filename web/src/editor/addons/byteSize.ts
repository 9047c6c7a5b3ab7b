// Sizes of embedded pictures, for labels. The pictures module may bring its
// own copy of these two; they must agree, so its tests and these read alike.

/** The decoded size of a base64 data URI's payload. */
export function dataUriBytes(uri: string): number {
  const payload = uri.slice(uri.indexOf(",") + 1);
  const padding = payload.endsWith("==") ? 2 : payload.endsWith("=") ? 1 : 0;
  return Math.max(0, Math.floor((payload.length * 3) / 4) - padding);
}

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${Math.round(n / 1024)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}
