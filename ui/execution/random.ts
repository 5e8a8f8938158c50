// Randomness from the platform's Web Crypto: bytes, uniform whole numbers and
// picks, and version-4 UUIDs.

export function randomBytes(count: number): Uint8Array {
  const bytes = new Uint8Array(count);
  globalThis.crypto.getRandomValues(bytes);
  return bytes;
}

/** A uniformly random whole number from 0 to `max` inclusive (`max` below 2^32). */
export function randomInt(max: number): number {
  const range = max + 1;
  // Draws that fall into the incomplete last block are redrawn, so every value is equally likely.
  const limit = Math.floor(0x1_0000_0000 / range) * range;
  const word = new Uint32Array(1);
  for (;;) {
    globalThis.crypto.getRandomValues(word);
    const draw = word[0] ?? 0;
    if (draw < limit) return draw % range;
  }
}

export function randomPick<T>(items: readonly T[]): T {
  return items[randomInt(items.length - 1)] as T;
}

export function randomUuid(): string {
  return globalThis.crypto.randomUUID();
}
