/** What the shared editors need to know about variables: whether a name is defined, and where from. */
export interface VariableHints {
  has: (name: string) => boolean;
  describe?: (name: string) => string;
}

/**
 * A reference: "{{", optional white space, a name, optional white space, "}}".
 * The name holds no brace and is taken without the white space around it, so
 * `{{ base url }}` and `{{base url}}` name the same variable; inner blanks,
 * dots and dashes belong to the name. A name that is blank once trimmed makes
 * no reference: `{{ }}` stays plain text.
 */
export const TOKEN_SOURCE = String.raw`\{\{\s*([^{}\s](?:[^{}]*[^{}\s])?)\s*\}\}`;

export function tokenPattern(): RegExp {
  return new RegExp(TOKEN_SOURCE, 'g');
}

/** The names whose values are generated on send; no other name beginning with "$" can be referenced. */
export const DYNAMIC_NAMES: readonly string[] = Object.freeze([
  '$guid',
  '$randomUUID',
  '$timestamp',
  '$isoTimestamp',
  '$randomInt',
  '$randomFirstName',
  '$randomEmail',
]);

export function isDynamicName(name: string): boolean {
  return DYNAMIC_NAMES.includes(name);
}

/** The generated names always count as known; other "$" names never do, since no scope is consulted for them. */
export function isKnown(name: string, vars: VariableHints | undefined): boolean {
  if (name.startsWith('$')) return isDynamicName(name);
  return !vars || vars.has(name);
}

export type Piece = { text: string; name?: undefined } | { text: string; name: string };

/** Splits text into plain pieces and `{{name}}` tokens. */
export function splitTokens(text: string): Piece[] {
  const pieces: Piece[] = [];
  let last = 0;
  for (const m of text.matchAll(tokenPattern())) {
    const at = m.index ?? 0;
    if (at > last) pieces.push({ text: text.slice(last, at) });
    pieces.push({ text: m[0], name: m[1] ?? '' });
    last = at + m[0].length;
  }
  if (last < text.length) pieces.push({ text: text.slice(last) });
  return pieces;
}

/** The one-line explanation shown when hovering a reference. */
export function describeName(name: string, vars: VariableHints | undefined): string {
  if (vars?.describe) return vars.describe(name);
  if (name.startsWith('$') ? isDynamicName(name) : vars?.has(name)) return name;
  return `${name} is not defined in any scope`;
}
