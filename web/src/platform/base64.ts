// Bytes cross the IPC bridge as base64 text inside JSON.

export function bytesToBase64(bytes: Uint8Array): string {
  let text = "";
  // Chunked: spreading a large array into one call overflows the stack.
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    text += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(text);
}

export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
}
