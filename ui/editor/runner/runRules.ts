// The collection runner's rules apart from the page: targets and their
// steps, the user's order, the iteration-major schedule, per-iteration
// runtime values, the outcome of a send, number fields, the confirmation
// queue and the exported results.
import type { LogLine, MutationQuestion, RunResult, TestRecord, VariableChange } from '../../execution';
import type { Environment, Node, RequestProtocol } from '../../shell/documents';
import { ENVIRONMENT_KIND_LABELS } from '../../shell/documents';
import { childIndex } from '../../shell/workspace';

export interface RunTarget {
  id: string;
  /** The names from the collection down to the target, joined by " / ". */
  label: string;
}

export interface RunStep {
  nodeId: string;
  name: string;
  method: string;
  protocol: RequestProtocol;
  /** The folders between the target and the request, joined by " / "; "" directly under the target. */
  group: string;
}

export type RunOutcome = 'pending' | 'running' | 'passed' | 'failed' | 'error' | 'cancelled' | 'skipped';

export interface RunRow {
  /** Its index in the schedule, as text. */
  key: string;
  /** From 1. */
  iteration: number;
  nodeId: string;
  name: string;
  method: string;
  protocol: RequestProtocol;
  outcome: RunOutcome;
  status?: number;
  durationMs?: number;
  /** The URL sent, masked. */
  url?: string;
  error?: string;
  tests: TestRecord[];
  logs: LogLine[];
}

export const OUTCOME_LABELS: Readonly<Record<RunOutcome, string>> = Object.freeze({
  pending: 'Waiting',
  running: 'Running',
  passed: 'Passed',
  failed: 'Failed',
  error: 'Error',
  cancelled: 'Cancelled',
  skipped: 'Skipped',
});

/** Live connections stream without end, so the runner lists them but does not send them. */
export const LIVE_STEP_SKIPPED = 'Live connections are not run by the runner';

export function isLiveProtocol(protocol: RequestProtocol): boolean {
  return protocol === 'ws' || protocol === 'sse';
}

// ---- targets and steps ------------------------------------------------------------

/** Every collection and folder of the project, depth first, children by sort then name. */
export function runTargets(nodes: Record<string, Node>): RunTarget[] {
  const out: RunTarget[] = [];
  const children = childIndex(nodes);
  const walk = (parentId: string | null, trail: string[]) => {
    for (const node of children.get(parentId) ?? []) {
      if (node.kind === 'request') continue;
      const path = [...trail, node.name];
      out.push({ id: node.id, label: path.join(' / ') });
      walk(node.id, path);
    }
  };
  walk(null, []);
  return out;
}

/** The requests under the target, depth first, each where it stands. */
export function targetSteps(nodes: Record<string, Node>, targetId: string | null): RunStep[] {
  if (targetId === null || !nodes[targetId] || nodes[targetId]?.kind === 'request') return [];
  const out: RunStep[] = [];
  const children = childIndex(nodes);
  const walk = (parentId: string, trail: string[]) => {
    for (const node of children.get(parentId) ?? []) {
      if (node.kind === 'request') {
        out.push({
          nodeId: node.id,
          name: node.name,
          method: node.data?.method ?? 'GET',
          protocol: node.data?.protocol ?? 'http',
          group: trail.join(' / '),
        });
      } else walk(node.id, [...trail, node.name]);
    }
  };
  walk(targetId, []);
  return out;
}

/** The steps named in `order` in that order (absent ids skipped), then the others in tree order. */
export function orderedSteps(steps: RunStep[], order: readonly string[]): RunStep[] {
  const byId = new Map(steps.map((s) => [s.nodeId, s]));
  const out: RunStep[] = [];
  const placed = new Set<string>();
  for (const id of order) {
    const step = byId.get(id);
    if (step && !placed.has(id)) {
      out.push(step);
      placed.add(id);
    }
  }
  for (const step of steps) if (!placed.has(step.nodeId)) out.push(step);
  return out;
}

/** The whole id list after swapping the step with its neighbour; null past either end. */
export function movedOrder(ordered: readonly RunStep[], nodeId: string, delta: -1 | 1): string[] | null {
  const ids = ordered.map((s) => s.nodeId);
  const at = ids.indexOf(nodeId);
  const to = at + delta;
  if (at < 0 || to < 0 || to >= ids.length) return null;
  [ids[at], ids[to]] = [ids[to] as string, ids[at] as string];
  return ids;
}

/** Iteration-major: every step of iteration 1, then of iteration 2, and so on. */
export function buildSchedule(steps: readonly RunStep[], iterations: number): RunRow[] {
  const rows: RunRow[] = [];
  for (let iteration = 1; iteration <= iterations; iteration++) {
    for (const step of steps) {
      rows.push({
        key: String(rows.length),
        iteration,
        nodeId: step.nodeId,
        name: step.name,
        method: step.method,
        protocol: step.protocol,
        outcome: 'pending',
        tests: [],
        logs: [],
      });
    }
  }
  return rows;
}

/** The map after the runtime changes of one send; a null value removes the key. */
export function withRuntimeChanges(map: Record<string, string>, changes: readonly VariableChange[]): Record<string, string> {
  let out = map;
  for (const change of changes) {
    if (change.scope !== 'runtime') continue;
    if (out === map) out = { ...map };
    if (change.value === null) delete out[change.key];
    else Object.defineProperty(out, change.key, { value: change.value, enumerable: true, writable: true, configurable: true });
  }
  return out;
}

// ---- outcomes ----------------------------------------------------------------------

/** The part of a send's answer that decides its outcome. */
export interface SendOutcomeInput {
  kind: RunResult['kind'];
  response?: unknown;
  error?: unknown;
  tests: readonly TestRecord[];
}

export function outcomeOf(result: SendOutcomeInput): RunOutcome {
  if (result.kind === 'aborted') return 'cancelled';
  if (result.error || !result.response) return 'error';
  if (result.tests.some((t) => !t.passed)) return 'failed';
  return 'passed';
}

/** True when the run ended in an error, or went through with a failed test. */
export function pipelineResultFailed(result: { kind: RunResult['kind']; tests: readonly TestRecord[] }): boolean {
  return result.kind === 'error' || (result.kind === 'ok' && result.tests.some((t) => !t.passed));
}

export interface RunSummary {
  total: number;
  finished: number;
  passed: number;
  failed: number;
  errors: number;
}

export function summarize(rows: readonly RunRow[]): RunSummary {
  const s: RunSummary = { total: rows.length, finished: 0, passed: 0, failed: 0, errors: 0 };
  for (const row of rows) {
    if (row.outcome !== 'pending' && row.outcome !== 'running') s.finished++;
    if (row.outcome === 'passed') s.passed++;
    else if (row.outcome === 'failed') s.failed++;
    else if (row.outcome === 'error') s.errors++;
  }
  return s;
}

// ---- options -----------------------------------------------------------------------

export const ITERATIONS_RANGE = [1, 10_000] as const;
export const DELAY_RANGE = [0, 60_000] as const;
export const CONCURRENCY_RANGE = [1, 16] as const;

/** A number field's entry rounded and clamped ("" counts as 0); null for an entry that is not a number. */
export function clampEntry(entry: string, [min, max]: readonly [number, number]): number | null {
  const trimmed = entry.trim();
  const value = trimmed === '' ? 0 : Number(trimmed);
  if (Number.isNaN(value)) return null;
  return Math.min(max, Math.max(min, Math.round(value)));
}

/** The environment line of the setup: the name, and the kind's label unless the name already says it. */
export function environmentText(env: Pick<Environment, 'name' | 'kind'> | undefined): string {
  if (!env) return 'No environment selected';
  const label = ENVIRONMENT_KIND_LABELS[env.kind] ?? env.kind;
  return env.name.toLowerCase().includes(env.kind.slice(0, 4)) ? env.name : `${env.name} · ${label}`;
}

// ---- confirmation --------------------------------------------------------------------

export interface ConfirmDialog {
  title: string;
  message: string;
  confirmLabel: string;
  danger: boolean;
}

export function confirmDialog(q: MutationQuestion): ConfirmDialog {
  return {
    title: `Send ${q.method} to ${q.environmentName}?`,
    message: `“${q.requestName}” can change data on a ${q.environmentKind} server:\n${q.url}`,
    confirmLabel: `Send to ${q.environmentKind}`,
    danger: q.environmentKind === 'production',
  };
}

/**
 * The confirmation of one run: questions wait for each other, so one dialog
 * shows at a time; with "confirm once" a yes answers every later question.
 * A question whose run was cancelled while it waited is answered no unasked.
 */
export function confirmationQueue(
  ask: (dialog: ConfirmDialog, signal?: AbortSignal) => Promise<boolean>,
  confirmOnce: () => boolean,
): (q: MutationQuestion) => Promise<boolean> {
  let tail: Promise<unknown> = Promise.resolve();
  let agreed = false;
  return (q) => {
    const answer = tail.then(async () => {
      if (q.signal?.aborted) return false;
      if (agreed && confirmOnce()) return true;
      const yes = await ask(confirmDialog(q), q.signal);
      if (yes) agreed = true;
      return yes;
    });
    tail = answer.catch(() => undefined);
    return answer;
  };
}

// ---- export --------------------------------------------------------------------------

export interface RunExportResult {
  iteration: number;
  request: string;
  method: string;
  url: string | null;
  outcome: RunOutcome;
  status: number | null;
  durationMs: number | null;
  error: string | null;
  tests: TestRecord[];
}

export interface RunExport {
  exportedAt: string;
  target: string;
  environment: string | null;
  iterations: number;
  dataFile: string | null;
  startedAt: string | null;
  durationMs: number | null;
  results: RunExportResult[];
}

export interface RunExportInput {
  now: number;
  targetName: string;
  envName: string | null;
  /** As recorded when the run started. */
  iterations: number;
  dataFile: string | null;
  startedAt?: number;
  finishedAt?: number;
  rows: readonly RunRow[];
}

const iso = (ms: number) => new Date(ms).toISOString();

/** The exported results, keys in the file's order. */
export function runExport(input: RunExportInput): RunExport {
  return {
    exportedAt: iso(input.now),
    target: input.targetName,
    environment: input.envName,
    iterations: input.iterations,
    dataFile: input.dataFile,
    startedAt: input.startedAt === undefined ? null : iso(input.startedAt),
    durationMs: input.startedAt !== undefined && input.finishedAt !== undefined ? input.finishedAt - input.startedAt : null,
    results: input.rows.map((row) => ({
      iteration: row.iteration,
      request: row.name,
      method: row.method,
      url: row.url ?? null,
      outcome: row.outcome,
      status: row.status ?? null,
      durationMs: row.durationMs ?? null,
      error: row.error ?? null,
      tests: row.tests,
    })),
  };
}

/** "velkin-run-YYYY-MM-DD.json" for the UTC date of `now`. */
export function exportFileName(now: number): string {
  return `velkin-run-${iso(now).slice(0, 10)}.json`;
}
