// The collection runner's one store and its actions: the target, the order
// and exclusions, the data file, the options, and the run itself (workers
// taking the next row of the schedule from one counter), its cancelling and
// the export of its results. The store lives as long as the page; leaving
// the runner view does not stop a run.
import { create } from 'zustand';
import { sendForRunner } from '../../execution';
import { callBackend, pickFile, pickSavePath } from '../../shell/bridge';
import { confirm, toast } from '../../shell/kit';
import { dismiss, useAskStore } from '../../shell/kit/ask';
import { currentEnvironment, workspaceStore } from '../../shell/workspace';
import { baseName, parseRunData } from './runData';
import {
  buildSchedule,
  confirmationQueue,
  exportFileName,
  isLiveProtocol,
  LIVE_STEP_SKIPPED,
  orderedSteps,
  outcomeOf,
  runExport,
  targetSteps,
  withRuntimeChanges,
  type ConfirmDialog,
  type RunExport,
  type RunOutcome,
  type RunRow,
  type RunStep,
} from './runRules';

/** Data files larger than this are refused by the engine before they are read. */
export const DATA_FILE_MAX_BYTES = 20_971_520;

export interface LoadedRunData {
  path: string;
  name: string;
  columns: string[];
  rows: Record<string, string>[];
}

export type RunStatus = 'idle' | 'running' | 'done' | 'cancelled';

export interface RunnerState {
  targetId: string | null;
  order: string[];
  excluded: string[];
  iterations: number;
  delayMs: number;
  stopOnFailure: boolean;
  concurrency: number;
  confirmOnce: boolean;
  data: LoadedRunData | null;
  dataError?: string;
  status: RunStatus;
  rows: RunRow[];
  startedAt?: number;
  finishedAt?: number;
  /** What the last run was started with, for its export. */
  ranWith?: { dataFile: string | null; iterations: number };
}

export type RunOptions = Partial<Pick<RunnerState, 'iterations' | 'delayMs' | 'stopOnFailure' | 'concurrency' | 'confirmOnce'>>;

export function initialRunnerState(): RunnerState {
  return {
    targetId: null,
    order: [],
    excluded: [],
    iterations: 1,
    delayMs: 0,
    stopOnFailure: false,
    concurrency: 1,
    confirmOnce: false,
    data: null,
    status: 'idle',
    rows: [],
  };
}

export const runnerStore = create<RunnerState>()(() => initialRunnerState());

const get = () => runnerStore.getState();
const set = (patch: Partial<RunnerState>) => runnerStore.setState(patch);
/** Replaces the whole state, so fields deleted from it are gone. */
const replace = (fn: (s: RunnerState) => RunnerState) => runnerStore.setState(fn, true);

let controller: AbortController | null = null;

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** Chooses the collection or folder to run; ignored while running. */
export function selectRunTarget(nodeId: string | null): void {
  if (get().status === 'running') return;
  replace((s) => {
    const next: RunnerState = { ...s, targetId: nodeId, order: [], excluded: [], rows: [], status: 'idle' };
    delete next.startedAt;
    delete next.finishedAt;
    delete next.ranWith;
    return next;
  });
}

export function setRunOptions(options: RunOptions): void {
  set(options);
}

export function toggleRunStep(nodeId: string): void {
  const excluded = get().excluded;
  set({ excluded: excluded.includes(nodeId) ? excluded.filter((id) => id !== nodeId) : [...excluded, nodeId] });
}

export function setRunOrder(ids: string[]): void {
  set({ order: [...ids] });
}

/** The target's steps in run order, excluded ones included. */
export function currentSteps(state: RunnerState = get()): RunStep[] {
  return orderedSteps(targetSteps(workspaceStore.getState().nodes, state.targetId), state.order);
}

/** Reads and parses a data file; a failure is kept as `dataError` and the loaded file stays. */
export async function loadRunData(path: string): Promise<void> {
  try {
    const text = await callBackend('fs.readText', { path, maxBytes: DATA_FILE_MAX_BYTES });
    const name = baseName(path);
    const parsed = parseRunData(name, text);
    replace((s) => {
      const next: RunnerState = { ...s, data: { path, name, columns: parsed.columns, rows: parsed.rows } };
      delete next.dataError;
      return next;
    });
  } catch (err) {
    set({ dataError: `Couldn't read the data file — ${errorText(err)}` });
  }
}

/** The picker for a data file, then `loadRunData`. */
export async function chooseRunData(): Promise<void> {
  const path = await pickFile({ title: 'Choose a data file', filters: [{ name: 'Data', extensions: ['csv', 'json'] }] });
  if (path) await loadRunData(path);
}

export function clearRunData(): void {
  replace((s) => {
    const next: RunnerState = { ...s, data: null };
    delete next.dataError;
    return next;
  });
}

// ---- running ------------------------------------------------------------------------

// Row changes are gathered and applied together every few frames, so a long
// fast run copies its list of rows a few times a second, not twice a request.
const ROW_PATCH_MS = 32;
let rowPatches = new Map<number, Partial<RunRow>>();
let rowPatchTimer: ReturnType<typeof setTimeout> | null = null;

function patchRow(index: number, patch: Partial<RunRow>): void {
  const before = rowPatches.get(index);
  rowPatches.set(index, before ? { ...before, ...patch } : patch);
  rowPatchTimer ??= setTimeout(applyRowPatches, ROW_PATCH_MS);
}

function applyRowPatches(): void {
  if (rowPatchTimer !== null) clearTimeout(rowPatchTimer);
  rowPatchTimer = null;
  if (rowPatches.size === 0) return;
  const patches = rowPatches;
  rowPatches = new Map();
  runnerStore.setState((s) => {
    const rows = s.rows.slice();
    for (const [index, patch] of patches) {
      const row = rows[index];
      if (row) rows[index] = { ...row, ...patch };
    }
    return { rows };
  });
}

/** Waits `ms`, or less when the signal fires. */
function pause(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((done) => {
    if (signal.aborted) return done();
    const timer = setTimeout(finish, ms);
    function finish() {
      clearTimeout(timer);
      signal.removeEventListener('abort', finish);
      done();
    }
    signal.addEventListener('abort', finish, { once: true });
  });
}

/** The run's confirmation dialog, closed when the run is cancelled while it is open. */
async function askRun(dialog: ConfirmDialog, signal?: AbortSignal): Promise<boolean> {
  const asked = confirm(dialog);
  const open = useAskStore.getState().pending;
  if (!signal || !open) return asked;
  const close = () => dismiss(open);
  signal.addEventListener('abort', close, { once: true });
  try {
    return await asked;
  } finally {
    signal.removeEventListener('abort', close);
  }
}

/** Runs the included steps of the target once per iteration; answers when every worker has ended. */
export async function startRun(): Promise<void> {
  const state = get();
  if (state.status === 'running') return;
  const excluded = new Set(state.excluded);
  const steps = currentSteps(state).filter((s) => !excluded.has(s.nodeId));
  const dataRows = state.data?.rows ?? null;
  const iterations = dataRows ? dataRows.length : state.iterations;
  const schedule = buildSchedule(steps, iterations);
  if (schedule.length === 0) return;

  const abort = new AbortController();
  controller = abort;
  const { signal } = abort;
  const confirmMutation = confirmationQueue(askRun, () => get().confirmOnce);
  const workers = Math.max(1, Math.floor(get().concurrency) || 1);
  replace((s) => {
    const next: RunnerState = {
      ...s,
      status: 'running',
      rows: schedule,
      startedAt: Date.now(),
      ranWith: { dataFile: s.data?.path ?? null, iterations },
    };
    delete next.finishedAt;
    return next;
  });

  const runtimes = new Map<number, Record<string, string>>();
  const runtimeOf = (iteration: number) => runtimes.get(iteration) ?? { ...(dataRows?.[iteration - 1] ?? {}) };
  let nextIndex = 0;
  let stopped = false;
  // History writes the steps started and that have not committed yet; the
  // run is not over (and cannot be exported) until each has.
  const historyWrites = new Set<Promise<void>>();

  const work = async () => {
    while (!stopped && !signal.aborted) {
      const index = nextIndex++;
      const row = schedule[index];
      if (!row) return;
      if (isLiveProtocol(row.protocol)) {
        patchRow(index, { outcome: 'skipped', error: LIVE_STEP_SKIPPED });
        continue;
      }
      patchRow(index, { outcome: 'running' });
      let outcome: RunOutcome;
      try {
        const result = await sendForRunner(row.nodeId, {
          runtime: { ...runtimeOf(row.iteration) },
          signal,
          iteration: row.iteration,
          confirmMutation,
        });
        const written = result.historyWritten.finally(() => historyWrites.delete(written));
        historyWrites.add(written);
        runtimes.set(row.iteration, withRuntimeChanges(runtimeOf(row.iteration), result.variableChanges));
        outcome = outcomeOf(result);
        const patch: Partial<RunRow> = { outcome, tests: result.tests, logs: result.logs, durationMs: result.durationMs };
        if (result.response) patch.status = result.response.status;
        if (result.wire) patch.url = result.wire.url;
        if (result.error) patch.error = result.error.message;
        patchRow(index, patch);
      } catch (err) {
        outcome = 'error';
        patchRow(index, { outcome, error: errorText(err) });
      }
      if (get().stopOnFailure && (outcome === 'failed' || outcome === 'error')) stopped = true;
      const delay = get().delayMs;
      if (delay > 0 && !signal.aborted) await pause(delay, signal);
    }
  };

  await Promise.all(Array.from({ length: workers }, work));
  applyRowPatches();
  // Whether the run was cancelled is settled by its steps; a Cancel while the
  // last history writes commit finds nothing left to cancel.
  const cancelled = signal.aborted;
  await Promise.all(historyWrites);
  if (controller === abort) controller = null;
  runnerStore.setState((s) => ({
    status: cancelled ? 'cancelled' : 'done',
    finishedAt: Date.now(),
    rows: s.rows.map((r) => (r.outcome === 'pending' ? { ...r, outcome: cancelled ? 'cancelled' : 'skipped' } : r)),
  }));
  if (cancelled) toast('Run cancelled', 'info');
}

/** Stops the run: the request in flight is cancelled in the engine and no other starts. */
export function cancelRun(): void {
  controller?.abort();
}

// ---- export ------------------------------------------------------------------------------

/** The results of the last run as the exported file describes them. */
export function buildRunExport(targetName: string, envName: string | null): RunExport {
  const s = get();
  return runExport({
    now: Date.now(),
    targetName,
    envName,
    iterations: s.ranWith?.iterations ?? (s.data ? s.data.rows.length : s.iterations),
    dataFile: s.ranWith ? s.ranWith.dataFile : (s.data?.path ?? null),
    ...(s.startedAt !== undefined ? { startedAt: s.startedAt } : {}),
    ...(s.finishedAt !== undefined ? { finishedAt: s.finishedAt } : {}),
    rows: s.rows,
  });
}

/** The name of the current target ("" when none) and of the active environment (null when none). */
export function exportNames(): { targetName: string; envName: string | null } {
  const ws = workspaceStore.getState();
  const target = get().targetId === null ? undefined : ws.nodes[get().targetId as string];
  return { targetName: target?.name ?? '', envName: currentEnvironment(ws)?.name ?? null };
}

/** Asks where to save the results and writes them there. */
export async function exportRunResults(): Promise<void> {
  if (get().status === 'running' || get().rows.length === 0) return;
  try {
    const path = await pickSavePath(exportFileName(Date.now()), [{ name: 'JSON', extensions: ['json'] }]);
    if (!path) return;
    const { targetName, envName } = exportNames();
    const text = JSON.stringify(buildRunExport(targetName, envName), null, 2);
    await callBackend('fs.writeText', { path, text });
    toast('Results exported', 'ok');
  } catch (err) {
    toast(`Couldn't export results — ${errorText(err)}`, 'error');
  }
}
