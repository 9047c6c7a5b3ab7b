// The Outlook reader decodes its strings through a Node character-set
// library that cannot run in a page or worker; the platform's own text
// decoder knows the same encodings.

function decoder(encoding: string): TextDecoder {
  try {
    return new TextDecoder(encoding);
  } catch {
    return new TextDecoder("utf-8");
  }
}

export function decode(bytes: Uint8Array, encoding: string): string {
  return decoder(encoding).decode(bytes);
}

export function encode(text: string, encoding: string): Uint8Array {
  if (/^utf-?16le$|^ucs-?2$/i.test(encoding)) {
    const out = new Uint8Array(text.length * 2);
    for (let i = 0; i < text.length; i++) {
      out[i * 2] = text.charCodeAt(i) & 0xff;
      out[i * 2 + 1] = text.charCodeAt(i) >> 8;
    }
    return out;
  }
  return new TextEncoder().encode(text);
}

export default { decode, encode };
