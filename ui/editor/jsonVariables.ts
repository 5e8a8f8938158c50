// JSON with `{{name}}` references: checked and formatted as JSON, where a
// reference standing for a value (outside any string) counts as a value and a
// reference inside a string is ordinary string text.

/** A reference as JSON bodies see it: "{{", no "}", "}}". */
const REFERENCE = /\{\{[^}]*\}\}/y;

interface Piece {
  /** Text copied as it is. */
  text?: string;
  /** A reference outside a string literal. */
  reference?: string;
}

/**
 * Splits the text into plain runs and the references that stand outside
 * string literals. A string literal runs from a double quote to the next
 * unescaped double quote or the end of its line.
 */
function scan(text: string): Piece[] {
  const pieces: Piece[] = [];
  let plainFrom = 0;
  let inString = false;
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (inString) {
      if (c === '\\') i += 2;
      else {
        if (c === '"' || c === '\n' || c === '\r') inString = false;
        i++;
      }
      continue;
    }
    if (c === '"') {
      inString = true;
      i++;
      continue;
    }
    if (c === '{' && text[i + 1] === '{') {
      REFERENCE.lastIndex = i;
      const m = REFERENCE.exec(text);
      if (m) {
        if (i > plainFrom) pieces.push({ text: text.slice(plainFrom, i) });
        pieces.push({ reference: m[0] });
        i += m[0].length;
        plainFrom = i;
        continue;
      }
    }
    i++;
  }
  if (plainFrom < text.length) pieces.push({ text: text.slice(plainFrom) });
  return pieces;
}

function parseError(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** null when the text is blank or valid JSON once each bare reference is read as 0; else the parser's message. */
export function checkJsonWithVariables(text: string): string | null {
  if (text.trim() === '') return null;
  const stand = scan(text)
    .map((p) => (p.reference !== undefined ? '0' : p.text))
    .join('');
  try {
    JSON.parse(stand);
    return null;
  } catch (err) {
    return parseError(err);
  }
}

/** A marker that occurs nowhere in the text. */
function freshMarker(text: string): string {
  for (;;) {
    const marker = `__velkin_ref_${Math.random().toString(36).slice(2, 10)}_`;
    if (!text.includes(marker)) return marker;
  }
}

/**
 * The text re-indented with two spaces; bare references come back as they
 * were written, references inside strings are untouched. Throws the parser's
 * error when the text is not JSON.
 */
export function formatJsonWithVariables(text: string): string {
  const marker = freshMarker(text);
  const references: string[] = [];
  const stand = scan(text)
    .map((p) => {
      if (p.reference === undefined) return p.text;
      references.push(p.reference);
      return `"${marker}${references.length - 1}"`;
    })
    .join('');
  const formatted = JSON.stringify(JSON.parse(stand), null, 2);
  if (references.length === 0) return formatted;
  const placeholder = new RegExp(`"${marker}(\\d+)"`, 'g');
  return formatted.replace(placeholder, (_, n: string) => references[Number(n)] ?? '');
}
