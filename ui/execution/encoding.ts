// Base64 forms of bytes and of text's UTF-8 bytes.

const CHUNK = 0x8000;

export function base64FromBytes(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  }
  return btoa(binary);
}

/** Standard base64 of the text's UTF-8 bytes. */
export function base64Utf8(text: string): string {
  return base64FromBytes(new TextEncoder().encode(text));
}

/** The URL-safe alphabet without trailing "=". */
export function base64Url(bytes: Uint8Array): string {
  return base64FromBytes(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}
