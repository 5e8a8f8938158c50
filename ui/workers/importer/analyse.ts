// One analysis of a repository's files: index, discovery, plan.
import { createDiscoveryState, discoverEndpoints } from './discover';
import { assemblePlan } from './plan';
import { SourceIndex } from './sourceIndex';
import type { FileEntry, RepoPlan } from './types';

export interface AnalysisProgress {
  done: number;
  total: number;
}

export interface AnalysisOptions {
  projectName?: string;
  /** Called at least every 100 files or 250 ms while the analysis runs. */
  onProgress?: (progress: AnalysisProgress) => void;
  /** Evaluation steps allowed; by default a fixed allowance plus one per parsed file. */
  budget?: number;
}

const PROGRESS_FILES = 100;
const PROGRESS_MS = 250;

/**
 * Counts work in half files: reading (parsing) a file is one half, walking it
 * the other, so the count moves through both passes.
 */
class ProgressCounter {
  private halves = 0;
  private lastDone = 0;
  private lastTime = performance.now();

  constructor(
    private readonly total: number,
    private readonly post?: (progress: AnalysisProgress) => void,
  ) {
    post?.({ done: 0, total });
  }

  tick(halves = 1): void {
    this.halves += halves;
    if (!this.post) return;
    const done = Math.min(this.total, Math.floor(this.halves / 2));
    const now = performance.now();
    if (done - this.lastDone >= PROGRESS_FILES || now - this.lastTime >= PROGRESS_MS) {
      this.lastDone = done;
      this.lastTime = now;
      this.post({ done, total: this.total });
    }
  }

  finish(): void {
    this.post?.({ done: this.total, total: this.total });
  }
}

export function analyseRepository(files: readonly FileEntry[], options: AnalysisOptions = {}): RepoPlan {
  const progress = new ProgressCounter(files.length, options.onProgress);
  const index = new SourceIndex(files, { ...(options.budget !== undefined ? { budget: options.budget } : {}), onFile: () => progress.tick() });
  // Files that are not parsed have no walk: their second half is done now.
  progress.tick(files.length - index.files.length);
  const state = createDiscoveryState(index);
  discoverEndpoints(index, state, () => progress.tick());
  const plan = assemblePlan(files, index, state, options.projectName ?? '');
  progress.finish();
  return plan;
}
