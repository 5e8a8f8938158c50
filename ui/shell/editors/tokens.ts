/** What the shared editors need to know about variables: whether a name is defined, and where from. */
export interface VariableHints {
  has: (name: string) => boolean;
  describe?: (name: string) => string;
}

/** `{{name}}` with optional white space inside the braces; the name has no braces or white space. */
export const TOKEN_SOURCE = String.raw`\{\{\s*([^{}\s]+)\s*\}\}`;

export function tokenPattern(): RegExp {
  return new RegExp(TOKEN_SOURCE, 'g');
}

/** Dynamic values ("$guid", "$timestamp", ...) are generated on send and always count as known. */
export function isKnown(name: string, vars: VariableHints | undefined): boolean {
  return name.startsWith('$') || !vars || vars.has(name);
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
  if (name.startsWith('$') || vars?.has(name)) return name;
  return `${name} is not defined in any scope`;
}
