// Colours long JSON documents a line at a time, and only the lines in view.
// The full JSON parser works through a document from its start in slices of
// up to 100 ms, which holds the page on a multi-megabyte text; a JSON string
// never spans a line break, so each line of it can be read on its own and the
// colours come out as the parser's would.

export type JsonTokenKind = 'property' | 'string' | 'number' | 'bool' | 'null' | 'punctuation';
export interface JsonToken {
  from: number;
  to: number;
  kind: JsonTokenKind;
}

/** Lines longer than this stay uncoloured: reading one would cost more than a frame. */
export const LONG_LINE = 10_000;

// A key is a string followed by a colon; the alternatives are tried in order.
const TOKEN = /("(?:[^"\\\n]|\\.)*")(?=\s*:)|("(?:[^"\\\n]|\\.)*")|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)|(true|false)|(null)|([{}[\],:])/g;
const KINDS: JsonTokenKind[] = ['property', 'string', 'number', 'bool', 'null', 'punctuation'];

/** The tokens of one line of JSON, in order. */
export function jsonLineTokens(line: string): JsonToken[] {
  const tokens: JsonToken[] = [];
  TOKEN.lastIndex = 0;
  for (let m = TOKEN.exec(line); m !== null; m = TOKEN.exec(line)) {
    const group = m.findIndex((g, i) => i > 0 && g !== undefined);
    tokens.push({ from: m.index, to: m.index + m[0].length, kind: KINDS[group - 1]! });
  }
  return tokens;
}
