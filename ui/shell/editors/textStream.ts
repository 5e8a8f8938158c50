// Text that arrives in pieces (a formatted body from a worker, a long text
// fed gradually), taken by an editor a slice at a time so no single step of
// building its document is long.

export class TextStream {
  private queue: string[] = [];
  /** How much of queue[0] has been taken. */
  private offset = 0;
  private ended = false;
  private listeners = new Set<() => void>();

  /** A stream holding the whole text, already ended. */
  static of(text: string): TextStream {
    const stream = new TextStream();
    stream.push(text);
    stream.end();
    return stream;
  }

  push(piece: string): void {
    if (this.ended) throw new Error('TextStream: push after end');
    if (piece !== '') this.queue.push(piece);
    this.notify();
  }

  end(): void {
    this.ended = true;
    this.notify();
  }

  /** Text has arrived that can be taken now. */
  get hasPending(): boolean {
    return this.queue.length > 0 && !(this.queue.length === 1 && this.queue[0] === '\r' && !this.ended);
  }

  /** Ended, and everything taken. */
  get finished(): boolean {
    return this.ended && this.queue.length === 0;
  }

  /**
   * Up to about `max` characters of the untaken text, in order. A slice never
   * ends between a carriage return and the line feed after it (a carriage
   * return that ends what has arrived waits for the next piece).
   */
  take(max: number): string {
    const parts: string[] = [];
    let room = Math.max(1, Math.floor(max));
    while (room > 0 && this.queue.length > 0) {
      const head = this.queue[0]!;
      const end = Math.min(head.length, this.offset + room);
      parts.push(head.slice(this.offset, end));
      room -= end - this.offset;
      if (end === head.length) {
        this.queue.shift();
        this.offset = 0;
      } else this.offset = end;
    }
    let text = parts.join('');
    if (text.endsWith('\r')) {
      const next = this.peek();
      if (next === '\n') text += this.take(1);
      else if (next === undefined && !this.ended) {
        // Its line feed may be the start of the next piece.
        this.queue.unshift('\r');
        this.offset = 0;
        text = text.slice(0, -1);
      }
    }
    return text;
  }

  /**
   * Up to `max` characters of the next piece as it arrived, without joining
   * pieces into a new string (the carriage return rule of take holds).
   */
  takePiece(max: number): string {
    const head = this.queue[0];
    return head === undefined ? '' : this.take(Math.min(max, head.length - this.offset));
  }

  /** Calls the listener whenever text arrives or the stream ends; answers its removal. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private peek(): string | undefined {
    return this.queue[0]?.[this.offset];
  }

  private notify(): void {
    for (const l of [...this.listeners]) l();
  }
}
