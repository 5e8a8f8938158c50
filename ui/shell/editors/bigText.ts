// A long read-only text kept as the pieces it arrived in, with the start and
// end of every line in typed arrays: no string per line, so a document of
// millions of lines costs the garbage collector a few dozen strings.

/** Characters kept per piece at most; longer appends are cut. */
const PIECE_CHARS = 256 * 1024;

function grown(array: Uint32Array<ArrayBuffer>, need: number): Uint32Array<ArrayBuffer> {
  if (need <= array.length) return array;
  const next = new Uint32Array(Math.max(need, array.length * 2));
  next.set(array);
  return next;
}

export class BigText {
  private pieces: string[] = [];
  /** Offset of each piece's first character. */
  private pieceStarts: number[] = [];
  private starts = new Uint32Array(1024);
  /**
   * Ends of the closed lines (the last line is open: it ends with the text);
   * kept only once a break other than a lone line feed has come: until then
   * a line ends one before the next one starts.
   */
  private ends: Uint32Array<ArrayBuffer> | null = null;
  private lines = 1;
  private total = 0;
  /** Length of the longest closed line. */
  private longestClosed = 0;
  /** The last piece ended with a carriage return: a line feed opening the next one belongs to it. */
  private pendingCr = false;

  /** Number of lines (an empty text has one, empty line). */
  get lineCount(): number {
    return this.lines;
  }

  get length(): number {
    return this.total;
  }

  /** Length of the longest line. */
  get longestLine(): number {
    return Math.max(this.longestClosed, this.total - this.lineStart(this.lines - 1));
  }

  /** Adds text to the end. */
  append(text: string): void {
    for (let at = 0; at < text.length; at += PIECE_CHARS) this.appendPiece(text.slice(at, at + PIECE_CHARS));
  }

  private appendPiece(piece: string): void {
    if (piece === '') return;
    const base = this.total;
    this.pieces.push(piece);
    this.pieceStarts.push(base);
    this.total += piece.length;
    let from = 0;
    if (this.pendingCr) {
      this.pendingCr = false;
      // "\r" then "\n" across pieces is one break: the line after it starts one later.
      if (piece.charCodeAt(0) === 10) {
        this.keepEnds();
        this.starts[this.lines - 1] = base + 1;
        from = 1;
      }
    }
    if (piece.indexOf('\r', from) === -1) {
      for (let i = piece.indexOf('\n', from); i !== -1; i = piece.indexOf('\n', i + 1)) this.addBreak(base + i, base + i + 1);
      return;
    }
    for (let i = from; i < piece.length; i++) {
      const c = piece.charCodeAt(i);
      if (c === 10) this.addBreak(base + i, base + i + 1);
      else if (c === 13) {
        if (i + 1 < piece.length) {
          const crlf = piece.charCodeAt(i + 1) === 10;
          this.addBreak(base + i, base + i + (crlf ? 2 : 1));
          if (crlf) i++;
        } else {
          this.addBreak(base + i, base + i + 1);
          this.pendingCr = true;
        }
      }
    }
  }

  private addBreak(end: number, nextStart: number): void {
    if (nextStart !== end + 1) this.keepEnds();
    if (this.ends !== null) {
      this.ends = grown(this.ends, this.lines);
      this.ends[this.lines - 1] = end;
    }
    this.longestClosed = Math.max(this.longestClosed, end - this.lineStart(this.lines - 1));
    this.starts = grown(this.starts, this.lines + 1);
    this.starts[this.lines] = nextStart;
    this.lines++;
  }

  /** Starts keeping line ends, from the breaks so far. */
  private keepEnds(): void {
    if (this.ends !== null) return;
    this.ends = new Uint32Array(this.starts.length);
    for (let i = 0; i + 1 < this.lines; i++) this.ends[i] = this.starts[i + 1]! - 1;
  }

  lineStart(line: number): number {
    return line === 0 ? 0 : this.starts[line]!;
  }

  lineEnd(line: number): number {
    if (line === this.lines - 1) return this.total;
    return this.ends === null ? this.starts[line + 1]! - 1 : this.ends[line]!;
  }

  /** The line holding the offset (an offset inside a line break counts to the line it ends). */
  lineAt(offset: number): number {
    let lo = 0;
    let hi = this.lines - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >>> 1;
      if (this.lineStart(mid) <= offset) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  /** The characters from `from` up to `to`. */
  slice(from: number, to: number): string {
    from = Math.max(0, from);
    to = Math.min(this.total, to);
    if (to <= from) return '';
    let i = this.pieceAt(from);
    const parts: string[] = [];
    while (i < this.pieces.length && this.pieceStarts[i]! < to) {
      const start = this.pieceStarts[i]!;
      parts.push(this.pieces[i]!.slice(Math.max(0, from - start), to - start));
      i++;
    }
    return parts.length === 1 ? parts[0]! : parts.join('');
  }

  /** The pieces in order, with the offset of each. */
  *chunks(): Generator<[text: string, offset: number]> {
    for (let i = 0; i < this.pieces.length; i++) yield [this.pieces[i]!, this.pieceStarts[i]!];
  }

  /** The whole text. */
  toString(): string {
    return this.pieces.join('');
  }

  private pieceAt(offset: number): number {
    let lo = 0;
    let hi = this.pieces.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >>> 1;
      if (this.pieceStarts[mid]! <= offset) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }
}
