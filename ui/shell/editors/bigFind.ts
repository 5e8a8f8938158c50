// Case-insensitive search through a long text, a piece at a time so that a
// caller can spread it over tasks; the count stops at a cap.
import type { BigText } from './bigText';

/** Matches counted at most; the find bar then says "or more". */
export const MAX_MATCHES = 10_000;

export interface Matches {
  /** Offsets where each match starts and ends, in order, not overlapping. */
  from: number[];
  to: number[];
  /** More matches than the cap exist. */
  capped: boolean;
}

function pattern(query: string): RegExp {
  return new RegExp(query.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'giu');
}

/** Searches the text, yielding after each piece; the result is the matches. */
export function* findSteps(text: BigText, query: string, cap = MAX_MATCHES): Generator<void, Matches> {
  const found: Matches = { from: [], to: [], capped: false };
  if (query === '') return found;
  const re = pattern(query);
  /** End of the last match: a match that starts before it overlaps. */
  let reached = 0;
  for (const [piece, offset] of text.chunks()) {
    // A match may run on into the next piece.
    const window = piece + text.slice(offset + piece.length, offset + piece.length + query.length * 2);
    re.lastIndex = Math.max(0, reached - offset);
    for (let m = re.exec(window); m !== null && m.index < piece.length; m = re.exec(window)) {
      if (m[0].length === 0) {
        re.lastIndex++;
        continue;
      }
      if (found.from.length === cap) {
        found.capped = true;
        return found;
      }
      found.from.push(offset + m.index);
      found.to.push(offset + m.index + m[0].length);
      reached = offset + m.index + m[0].length;
    }
    yield;
  }
  return found;
}

/** All matches at once. */
export function findAll(text: BigText, query: string, cap = MAX_MATCHES): Matches {
  const steps = findSteps(text, query, cap);
  for (;;) {
    const next = steps.next();
    if (next.done) return next.value;
  }
}

/** The index of the first match at or after the offset (wrapping to the first), or -1 without matches. */
export function matchAtOrAfter(matches: Matches, offset: number): number {
  if (matches.from.length === 0) return -1;
  let lo = 0;
  let hi = matches.from.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (matches.from[mid]! < offset) lo = mid + 1;
    else hi = mid;
  }
  return lo === matches.from.length ? 0 : lo;
}

/** What the find bar says: "3 of 12", "No matches", "1 of 10,000+". */
export function matchCountText(matches: Matches, current: number): string {
  const count = matches.from.length;
  if (count === 0) return 'No matches';
  const total = `${count.toLocaleString('en-US')}${matches.capped ? '+' : ''}`;
  return `${current + 1} of ${total}`;
}
