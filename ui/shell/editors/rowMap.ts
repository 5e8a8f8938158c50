// Display rows of a long text cut at a fixed column count: each line takes
// ceil(length / columns) rows (one at least), and the count of rows before
// each line is kept in a typed array, extended as lines arrive and rebuilt
// when the column count changes.
import type { BigText } from './bigText';

export interface Row {
  line: number;
  /** Offsets of the row's first character and of the character after its last. */
  from: number;
  to: number;
  /** The row opens its line (it carries the line number). */
  first: boolean;
}

export class RowMap {
  /**
   * before[i]: rows above line i, valid for lines below `known`; null while
   * every line fits in one row (row i is then line i).
   */
  private before: Uint32Array<ArrayBuffer> | null = null;
  private known = 0;

  constructor(
    private readonly text: BigText,
    readonly columns: number,
  ) {
    if (!(columns >= 1)) throw new Error('RowMap: columns must be at least 1');
  }

  private rowsOf(line: number): number {
    const length = this.text.lineEnd(line) - this.text.lineStart(line);
    return Math.max(1, Math.ceil(length / this.columns));
  }

  /** Takes in lines added to the text since the last call (the last line may have grown). */
  update(): void {
    const lines = this.text.lineCount;
    if (this.before === null) {
      if (this.text.longestLine <= this.columns) return;
      this.before = new Uint32Array(Math.max(1024, lines + 1));
      this.known = 0;
    }
    if (this.before.length < lines + 1) {
      const next = new Uint32Array(Math.max(lines + 1, this.before.length * 2));
      next.set(this.before);
      this.before = next;
    }
    // The line that was last may have grown: count again from it.
    const from = Math.max(0, this.known - 1);
    for (let i = from; i < lines; i++) this.before[i + 1] = this.before[i]! + this.rowsOf(i);
    this.known = lines;
  }

  get rowCount(): number {
    return this.before === null ? this.text.lineCount : this.before[this.known]!;
  }

  /** The row with this index (clamped to the rows there are). */
  row(index: number): Row {
    index = Math.max(0, Math.min(index, this.rowCount - 1));
    const before = this.before;
    let lo = index;
    if (before !== null) {
      lo = 0;
      let hi = this.known - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >>> 1;
        if (before[mid]! <= index) lo = mid;
        else hi = mid - 1;
      }
    }
    const part = before === null ? 0 : index - before[lo]!;
    const start = this.text.lineStart(lo);
    const end = this.text.lineEnd(lo);
    const from = Math.min(end, start + part * this.columns);
    return { line: lo, from, to: Math.min(end, from + this.columns), first: part === 0 };
  }

  /** The row showing the character at the offset. */
  rowOf(offset: number): number {
    const line = this.text.lineAt(offset);
    if (this.before === null) return line;
    const within = Math.min(offset, this.text.lineEnd(line)) - this.text.lineStart(line);
    const part = Math.min(Math.floor(within / this.columns), this.rowsOf(line) - 1);
    return this.before[Math.min(line, this.known)]! + part;
  }
}
