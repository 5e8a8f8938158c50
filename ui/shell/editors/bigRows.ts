// The coloured pieces of one display row: JSON token colours of its line
// clipped to the row, and the find matches over them.
import type { JsonTokenKind } from './jsonLines';

export interface Span {
  text: string;
  kind?: JsonTokenKind;
  /** 'match', or 'current' for the match the find bar is on. */
  mark?: 'match' | 'current';
}

export interface RowInput {
  /** The row's characters and the offset of the first. */
  text: string;
  from: number;
  /** Tokens in text offsets, in order (none for uncoloured lines). */
  tokens: { from: number; to: number; kind: JsonTokenKind }[];
  /** Match ranges in text offsets, in order, and which one is current (-1: none). */
  matches: { from: number; to: number }[];
  current: number;
}

/** The row cut into spans wherever a token or a match starts or ends. */
export function rowSpans({ text, from, tokens, matches, current }: RowInput): Span[] {
  const to = from + text.length;
  const cuts = new Set<number>([from, to]);
  const inRow = (x: number) => x > from && x < to;
  for (const t of tokens) {
    if (inRow(t.from)) cuts.add(t.from);
    if (inRow(t.to)) cuts.add(t.to);
  }
  for (const m of matches) {
    if (inRow(m.from)) cuts.add(m.from);
    if (inRow(m.to)) cuts.add(m.to);
  }
  const points = [...cuts].sort((a, b) => a - b);
  const spans: Span[] = [];
  let ti = 0;
  let mi = 0;
  for (let i = 0; i + 1 < points.length; i++) {
    const a = points[i]!;
    const b = points[i + 1]!;
    while (ti < tokens.length && tokens[ti]!.to <= a) ti++;
    while (mi < matches.length && matches[mi]!.to <= a) mi++;
    const token = tokens[ti] && tokens[ti]!.from <= a ? tokens[ti] : undefined;
    const match = matches[mi] && matches[mi]!.from <= a ? mi : -1;
    const span: Span = { text: text.slice(a - from, b - from) };
    if (token) span.kind = token.kind;
    if (match !== -1) span.mark = match === current ? 'current' : 'match';
    const last = spans.at(-1);
    if (last && last.kind === span.kind && last.mark === span.mark) last.text += span.text;
    else spans.push(span);
  }
  return spans;
}
