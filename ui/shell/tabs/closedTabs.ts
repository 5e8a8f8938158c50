// The listeners told of every tab that closes.
export class ClosedTabListeners {
  private readonly listeners = new Set<(tabId: string) => void>();

  /** Adds a listener; answers its removal. */
  add(listener: (tabId: string) => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** Tells every listener of each tab; a failing listener does not stop the others. */
  notify(tabIds: string[]): void {
    for (const id of tabIds) {
      for (const listener of [...this.listeners]) {
        try {
          listener(id);
        } catch (err) {
          console.error('closed-tab listener failed', err);
        }
      }
    }
  }
}
