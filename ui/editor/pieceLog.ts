// The pieces of a formatted body as they arrive, kept so that every editor
// opened on them (after a switch of section or mode) gets the whole text.
import { TextStream } from '../shell/editors';

export class PieceLog {
  private pieces: string[] = [];
  private ended = false;
  private readers = new Set<TextStream>();

  get started(): boolean {
    return this.pieces.length > 0 || this.ended;
  }

  push(piece: string): void {
    if (this.ended || piece === '') return;
    this.pieces.push(piece);
    for (const r of this.readers) r.push(piece);
  }

  end(): void {
    if (this.ended) return;
    this.ended = true;
    for (const r of this.readers) r.end();
    this.readers.clear();
  }

  /** A stream of everything so far and everything still to come. */
  open(): TextStream {
    const stream = new TextStream();
    for (const p of this.pieces) stream.push(p);
    if (this.ended) stream.end();
    else this.readers.add(stream);
    return stream;
  }

  close(stream: TextStream): void {
    this.readers.delete(stream);
  }
}
