// cmdk's fuzzy score (its bundled command-score, MIT), computed the same way
// step for step, so every score is bit for bit the one `defaultFilter` gives,
// but with a numeric memo table in place of a string-keyed object, characters
// compared as code units and the skip penalty's powers made once: the palette
// scores thousands of items on every key press. The equivalence is
// checked against cmdk's own function in commandScore.test.ts. One
// difference: a search whose lower case is longer (a dotted capital I) makes
// cmdk's function overflow the stack; this one answers.

const SCORE_CONTINUE_MATCH = 1;
const SCORE_SPACE_WORD_JUMP = 0.9;
const SCORE_NON_SPACE_WORD_JUMP = 0.8;
const SCORE_CHARACTER_JUMP = 0.17;
const SCORE_TRANSPOSITION = 0.1;
const PENALTY_SKIPPED = 0.999;
const PENALTY_CASE_MISMATCH = 0.9999;
const PENALTY_NOT_COMPLETE = 0.99;

/** \ / _ + . # " @ [ ( { & */
function isGap(code: number): boolean {
  return (
    code === 92 || code === 47 || code === 95 || code === 43 || code === 46 || code === 35 ||
    code === 34 || code === 64 || code === 91 || code === 40 || code === 123 || code === 38
  );
}

/** White space as the pattern \s matches it, or "-". */
function isSpace(code: number): boolean {
  return (
    code === 45 || code === 32 || (code >= 9 && code <= 13) || code === 0xa0 || code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) || code === 0x2028 || code === 0x2029 || code === 0x202f ||
    code === 0x205f || code === 0x3000 || code === 0xfeff
  );
}

const SPACES = /[\s-]/g;

/** The form both texts are compared in: lower case, white space and "-" as blanks. */
export function scoreForm(text: string): string {
  return text.toLowerCase().replace(SPACES, ' ');
}

// Scores worked out for the current pair of texts. A slot holds a score only
// when its stamp is the current pass's, so a new pass needs no clearing.
let memo = new Float64Array(256);
let stamps = new Uint32Array(256);
let pass = 0;

// How many gaps and spaces the current value holds before each index, so a
// count over any stretch of it is one subtraction.
let gapsBefore = new Int32Array(256);
let spacesBefore = new Int32Array(256);

function countBefore(text: string, length: number): void {
  if (gapsBefore.length <= length) {
    gapsBefore = new Int32Array(Math.max(length + 1, gapsBefore.length * 2));
    spacesBefore = new Int32Array(gapsBefore.length);
  }
  let gaps = 0;
  let spaces = 0;
  for (let i = 0; i < length; i++) {
    gapsBefore[i] = gaps;
    spacesBefore[i] = spaces;
    const code = text.charCodeAt(i);
    if (isGap(code)) gaps++;
    else if (isSpace(code)) spaces++;
  }
  gapsBefore[length] = gaps;
  spacesBefore[length] = spaces;
}

let countedPass = 0;

/** How many characters of `text` (the current value) in [from, to) are gaps, or spaces. */
function countIn(text: string, from: number, to: number, gaps: boolean): number {
  if (to <= from) return 0;
  if (countedPass !== pass) {
    countBefore(text, text.length);
    countedPass = pass;
  }
  const before = gaps ? gapsBefore : spacesBefore;
  const end = Math.min(to, text.length);
  return end > from ? before[end]! - before[from]! : 0;
}

/** PENALTY_SKIPPED to the power of each count, each made by Math.pow as the score makes it. */
let skipped = new Float64Array(0);

function skippedPower(count: number): number {
  if (count >= skipped.length) {
    const grown = new Float64Array(Math.max(count + 1, skipped.length * 2, 256));
    for (let k = 0; k < grown.length; k++) grown[k] = Math.pow(PENALTY_SKIPPED, k);
    skipped = grown;
  }
  return skipped[count]!;
}

/** The code unit of `text` at `index`, or -1 past either end (where charAt gives ""). */
function codeAt(text: string, index: number): number {
  return index >= 0 && index < text.length ? text.charCodeAt(index) : -1;
}

function score(
  string: string,
  abbreviation: string,
  lowerString: string,
  lowerAbbreviation: string,
  stringIndex: number,
  abbreviationIndex: number,
  width: number,
): number {
  if (abbreviationIndex === abbreviation.length) {
    return stringIndex === string.length ? SCORE_CONTINUE_MATCH : PENALTY_NOT_COMPLETE;
  }
  // Past the end no path can come back to it. (cmdk recurses here without end when lower case
  // makes the search longer, as it does for "İ"; nothing past the end ever scores above 0.)
  if (abbreviationIndex > abbreviation.length) return 0;
  const slot = stringIndex * width + abbreviationIndex;
  if (stamps[slot] === pass) return memo[slot]!;
  const abbreviationChar = lowerAbbreviation.charAt(abbreviationIndex);
  // Characters compared as code units, -1 standing for the empty text charAt gives past an end.
  const searchCode = abbreviation.charCodeAt(abbreviationIndex);
  const lowerCode = codeAt(lowerAbbreviation, abbreviationIndex);
  const nextCode = codeAt(lowerAbbreviation, abbreviationIndex + 1);
  let index = lowerString.indexOf(abbreviationChar, stringIndex);
  let highScore = 0;
  while (index >= 0) {
    let s = score(string, abbreviation, lowerString, lowerAbbreviation, index + 1, abbreviationIndex + 1, width);
    if (s > highScore) {
      if (index === stringIndex) {
        s *= SCORE_CONTINUE_MATCH;
      } else if (isGap(string.charCodeAt(index - 1))) {
        s *= SCORE_NON_SPACE_WORD_JUMP;
        const gaps = stringIndex > 0 ? countIn(string, stringIndex, index - 1, true) : 0;
        if (gaps > 0) s *= skippedPower(gaps);
      } else if (isSpace(string.charCodeAt(index - 1))) {
        s *= SCORE_SPACE_WORD_JUMP;
        const spaces = stringIndex > 0 ? countIn(string, stringIndex, index - 1, false) : 0;
        if (spaces > 0) s *= skippedPower(spaces);
      } else {
        s *= SCORE_CHARACTER_JUMP;
        if (stringIndex > 0) s *= skippedPower(index - stringIndex);
      }
      if (codeAt(string, index) !== searchCode) s *= PENALTY_CASE_MISMATCH;
    }
    const before = codeAt(lowerString, index - 1);
    if ((s < SCORE_TRANSPOSITION && before === nextCode) || (nextCode === lowerCode && before !== lowerCode)) {
      const transposed = score(string, abbreviation, lowerString, lowerAbbreviation, index + 1, abbreviationIndex + 2, width);
      if (transposed * SCORE_TRANSPOSITION > s) s = transposed * SCORE_TRANSPOSITION;
    }
    if (s > highScore) highScore = s;
    index = lowerString.indexOf(abbreviationChar, index + 1);
  }
  memo[slot] = highScore;
  stamps[slot] = pass;
  return highScore;
}

/** The score of `search` against `value`, as cmdk's `defaultFilter` (without keywords) gives it. */
export function commandScore(value: string, search: string): number {
  return commandScoreOf(value, scoreForm(value), search, scoreForm(search));
}

/** The same, with both texts' `scoreForm` already made (a ranking makes the items' once). */
export function commandScoreOf(value: string, lowerValue: string, search: string, lowerSearch: string): number {
  // Indices reach the value's length (its lower case may be longer) and the search's length.
  const width = search.length + 1;
  const size = (Math.max(value.length, lowerValue.length) + 2) * width;
  if (memo.length < size) {
    memo = new Float64Array(Math.max(size, memo.length * 2));
    stamps = new Uint32Array(memo.length);
    pass = 0;
  }
  pass = pass === 0xffffffff ? 1 : pass + 1;
  if (pass === 1) {
    stamps.fill(0);
    countedPass = 0;
  }
  return score(value, search, lowerValue, lowerSearch, 0, 0, width);
}

// The earliest index of the value from which each prefix of the search can be followed.
let reach = new Int32Array(64);
// For the search last asked about: each character with the one after it, swapped.
let pairsOf = '';
let pairs: string[] = [];

/**
 * Whether `commandScoreOf` can score above 0: the same walk as the score's
 * (each search character found in order, or two taken at once where the
 * score allows a swapped pair or a doubled character), without the scores.
 * A walk that can start earlier can do all that a later one can, so only the
 * earliest index reached for each prefix of the search is kept: a few
 * `indexOf` calls instead of the score's search of every path.
 */
export function mayScore(lowerValue: string, search: string, lowerSearch: string): boolean {
  const length = search.length;
  // A lower case shorter than the search is not followed here (the score compares against nothing there).
  if (lowerSearch.length < length) return true;
  if (reach.length <= length) reach = new Int32Array(Math.max(length + 1, reach.length * 2));
  if (pairsOf !== lowerSearch) {
    pairs = [];
    for (let k = 0; k + 1 < lowerSearch.length; k++) pairs.push(lowerSearch.charAt(k + 1) + lowerSearch.charAt(k));
    pairsOf = lowerSearch;
  }
  reach[0] = 0;
  for (let k = 1; k <= length; k++) reach[k] = -1;
  for (let k = 0; k < length; k++) {
    const from = reach[k]!;
    if (from < 0) continue;
    const char = lowerSearch.charAt(k);
    const index = lowerValue.indexOf(char, from);
    if (index < 0) continue;
    if (reach[k + 1]! < 0 || index + 1 < reach[k + 1]!) reach[k + 1] = index + 1;
    // Two search characters at once (a pair past the end of the search never scores): the same
    // character twice, taken at its first place whatever stands before it; or a match with the
    // next search character just before it, the first place the two stand swapped.
    if (k + 2 > length) continue;
    const next = lowerSearch.charAt(k + 1);
    let end = -1;
    if (next === char) end = index + 1;
    else {
      const swapped = lowerValue.indexOf(pairs[k]!, from - 1);
      if (swapped >= 0) end = swapped + 2;
    }
    if (end >= 0 && (reach[k + 2]! < 0 || end < reach[k + 2]!)) reach[k + 2] = end;
  }
  return reach[length]! >= 0;
}
