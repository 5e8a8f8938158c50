// Groups a burst of edits to one tab into one undo step: the text before the
// first edit of the burst waits here until the edits pause.
export class UndoBursts {
  private readonly pending = new Map<string, { snapshot: string; timer: ReturnType<typeof setTimeout> }>();

  constructor(
    /** Called with the text before the burst once it ends. */
    private readonly commit: (tabId: string, snapshot: string) => void,
    private readonly pauseMs: number,
  ) {}

  /** Notes an edit of the tab whose text before it was `before`; a burst keeps its first text. */
  edited(tabId: string, before: string): void {
    const pending = this.pending.get(tabId);
    if (pending) clearTimeout(pending.timer);
    this.pending.set(tabId, {
      snapshot: pending?.snapshot ?? before,
      timer: setTimeout(() => this.end(tabId), this.pauseMs),
    });
  }

  /** Ends the tab's burst now, committing its snapshot. */
  end(tabId: string): void {
    const pending = this.pending.get(tabId);
    if (!pending) return;
    clearTimeout(pending.timer);
    this.pending.delete(tabId);
    this.commit(tabId, pending.snapshot);
  }

  /** Forgets the tab's burst without committing it. */
  drop(tabId: string): void {
    const pending = this.pending.get(tabId);
    if (pending) clearTimeout(pending.timer);
    this.pending.delete(tabId);
  }
}
