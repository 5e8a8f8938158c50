// When each project's tab record is written: a short while after its last
// change, and never before the stored record has been read (a save asked for
// earlier waits for the read, so it cannot replace tabs not yet seen).
export class TabSaves {
  private readonly timers = new Map<string, ReturnType<typeof setTimeout>>();
  /** Projects whose stored record has been read (or found absent) since the page loaded. */
  private readonly loaded = new Set<string>();
  /** Reads in flight, by project. */
  private readonly loading = new Map<string, Promise<void>>();
  /** Projects with a save held back until their stored record has been read. */
  private readonly held = new Set<string>();

  constructor(
    private readonly write: (projectId: string) => void,
    private readonly delayMs: number,
  ) {}

  isLoaded(projectId: string): boolean {
    return this.loaded.has(projectId);
  }

  markLoaded(projectId: string): void {
    this.loaded.add(projectId);
  }

  /** The read of a project's record in flight, if any. */
  inFlight(projectId: string): Promise<void> | undefined {
    return this.loading.get(projectId);
  }

  startLoad(projectId: string, run: Promise<void>): void {
    this.loading.set(projectId, run);
  }

  /** The read has ended: a save held back for it is scheduled now if the record was read. */
  endLoad(projectId: string): void {
    this.loading.delete(projectId);
    if (this.held.delete(projectId) && this.loaded.has(projectId)) this.schedule(projectId);
  }

  schedule(projectId: string): void {
    const timer = this.timers.get(projectId);
    if (timer !== undefined) clearTimeout(timer);
    if (!this.loaded.has(projectId)) {
      // Writing now would replace the stored tabs before they were read.
      this.timers.delete(projectId);
      this.held.add(projectId);
      return;
    }
    this.timers.set(
      projectId,
      setTimeout(() => {
        this.timers.delete(projectId);
        this.write(projectId);
      }, this.delayMs),
    );
  }

  /** Writes every pending save at once. */
  flush(): void {
    for (const [projectId, timer] of [...this.timers]) {
      clearTimeout(timer);
      this.timers.delete(projectId);
      this.write(projectId);
    }
  }
}
