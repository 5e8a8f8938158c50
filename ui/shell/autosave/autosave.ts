// Saving an edited value a moment after the last change. The controller holds
// at most one pending save, remembers what was saved last (as canonical JSON
// text, so a value typed and undone again saves nothing) and reports its
// state; `useAutosave` ties one to a component's life.
import { canonicalJson } from '../../transfer/ordered';

export type SaveState = 'idle' | 'pending' | 'saving' | 'saved' | 'error';

export const AUTOSAVE_DELAY_MS = 400;

export interface AutosaveHooks {
  /** Called with every new state. */
  status: (state: SaveState) => void;
  /** Called when a save fails. */
  failed: (error: unknown) => void;
}

interface Pending<T> {
  value: T;
  text: string;
}

export class AutosaveController<T> {
  state: SaveState = 'idle';
  /** The text a new value is compared with: what the latest save stored, or is storing now. */
  private reference: string;
  /** What the last successful save stored, for when the latest one fails. */
  private lastGood: string;
  private pending: Pending<T> | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** Numbers the saves as they start; only the latest one sets the state. */
  private started = 0;
  /** The number of the save during which a value was accepted, and of the save `lastGood` came from. */
  private acceptedIn = -1;
  private goodSeq = 0;
  private inFlight: Promise<void> | null = null;

  constructor(
    first: T,
    private save: (value: T) => Promise<unknown>,
    private readonly hooks: AutosaveHooks,
    private readonly delay = AUTOSAVE_DELAY_MS,
  ) {
    this.reference = canonicalJson(first);
    this.lastGood = this.reference;
  }

  /** The save function from now on (a component hands in a new one each render). */
  setSave(save: (value: T) => Promise<unknown>): void {
    this.save = save;
  }

  /** A new value: schedules its save, or drops the pending one when the value is what was saved. */
  change(value: T): void {
    this.cancelTimer();
    const text = canonicalJson(value);
    if (text === this.reference) {
      this.pending = null;
      if (this.state === 'pending') this.setState('idle');
      return;
    }
    this.pending = { value, text };
    this.setState('pending');
    this.timer = setTimeout(() => void this.runPending(), this.delay);
  }

  /** Takes the value as saved without saving it (it is what the store holds now). */
  accept(value: T): void {
    const text = canonicalJson(value);
    this.reference = text;
    this.lastGood = text;
    this.acceptedIn = this.started;
    this.goodSeq = this.started;
    if (this.pending !== null && this.pending.text === text) {
      this.cancelTimer();
      this.pending = null;
      if (this.state === 'pending') this.setState('idle');
    }
  }

  /** Runs the pending save now and waits for it, and for a save still running. */
  async flush(): Promise<void> {
    if (this.pending !== null) await this.runPending();
    else if (this.inFlight !== null) await this.inFlight;
  }

  /** Cancels and forgets the pending save. */
  discard(): void {
    this.cancelTimer();
    this.pending = null;
    if (this.state === 'pending') this.setState('idle');
  }

  /** The component closes: a pending save runs at once. */
  close(): void {
    if (this.pending !== null) void this.runPending();
    this.cancelTimer();
  }

  get hasPending(): boolean {
    return this.pending !== null;
  }

  private runPending(): Promise<void> {
    this.cancelTimer();
    const job = this.pending;
    if (job === null) return Promise.resolve();
    this.pending = null;
    const seq = ++this.started;
    this.reference = job.text;
    this.setState('saving');
    const run = (async () => {
      let ok = false;
      try {
        await this.save(job.value);
        ok = true;
      } catch (error) {
        this.hooks.failed(error);
      }
      if (ok && seq > this.goodSeq) {
        this.lastGood = job.text;
        this.goodSeq = seq;
      }
      if (seq !== this.started) return;
      this.inFlight = null;
      if (!ok && this.acceptedIn !== seq) this.reference = this.lastGood;
      if (this.pending !== null) this.setState('pending');
      else this.setState(ok ? 'saved' : 'error');
    })();
    this.inFlight = run;
    return run;
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private setState(state: SaveState): void {
    if (this.state === state) return;
    this.state = state;
    this.hooks.status(state);
  }
}
