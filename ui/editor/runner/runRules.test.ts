import { describe, expect, it } from 'vitest';
import type { MutationQuestion } from '../../execution';
import type { Node } from '../../shell/documents';
import { defaultCollectionData, defaultFolderData, defaultRequestData } from '../../shell/documents';
import {
  buildSchedule,
  clampEntry,
  CONCURRENCY_RANGE,
  confirmationQueue,
  DELAY_RANGE,
  environmentText,
  exportFileName,
  ITERATIONS_RANGE,
  movedOrder,
  orderedSteps,
  outcomeOf,
  pipelineResultFailed,
  runExport,
  runTargets,
  summarize,
  targetSteps,
  withRuntimeChanges,
  type ConfirmDialog,
  type RunRow,
} from './runRules';

function tree(): Record<string, Node> {
  const base = { projectId: 'p' };
  const list: Node[] = [
    { ...base, id: 'c2', parentId: null, kind: 'collection', name: 'Zeta', sort: 1, data: defaultCollectionData() },
    { ...base, id: 'c1', parentId: null, kind: 'collection', name: 'API', sort: 0, data: defaultCollectionData() },
    { ...base, id: 'a', parentId: 'c1', kind: 'request', name: 'a', sort: 0, data: defaultRequestData({ method: 'POST' }) },
    { ...base, id: 'f1', parentId: 'c1', kind: 'folder', name: 'Users', sort: 1, data: defaultFolderData() },
    { ...base, id: 'b', parentId: 'f1', kind: 'request', name: 'b', sort: 0, data: defaultRequestData() },
    { ...base, id: 'f2', parentId: 'f1', kind: 'folder', name: 'Admin', sort: 1, data: defaultFolderData() },
    { ...base, id: 'd', parentId: 'f2', kind: 'request', name: 'd', sort: 0, data: defaultRequestData({ protocol: 'ws' }) },
    { ...base, id: 'c', parentId: 'c1', kind: 'request', name: 'c', sort: 2, data: defaultRequestData() },
  ];
  return Object.fromEntries(list.map((n) => [n.id, n]));
}

describe('targets and steps', () => {
  it('lists collections and folders depth first with their paths', () => {
    expect(runTargets(tree())).toEqual([
      { id: 'c1', label: 'API' },
      { id: 'f1', label: 'API / Users' },
      { id: 'f2', label: 'API / Users / Admin' },
      { id: 'c2', label: 'Zeta' },
    ]);
  });

  it('takes the requests where they stand, with their folder path under the target', () => {
    expect(targetSteps(tree(), 'c1').map((s) => [s.nodeId, s.method, s.protocol, s.group])).toEqual([
      ['a', 'POST', 'http', ''],
      ['b', 'GET', 'http', 'Users'],
      ['d', 'GET', 'ws', 'Users / Admin'],
      ['c', 'GET', 'http', ''],
    ]);
    expect(targetSteps(tree(), 'f1').map((s) => s.group)).toEqual(['', 'Admin']);
    expect(targetSteps(tree(), 'a')).toEqual([]);
    expect(targetSteps(tree(), null)).toEqual([]);
  });

  const steps = targetSteps(tree(), 'c1');
  const ids = (order: string[]) => orderedSteps(steps, order).map((s) => s.nodeId);

  it.each([
    [[], ['a', 'b', 'd', 'c']],
    [['c', 'a'], ['c', 'a', 'b', 'd']],
    [['gone', 'd', 'd'], ['d', 'a', 'b', 'c']],
  ])('order %j runs %j', (order, expected) => {
    expect(ids(order)).toEqual(expected);
  });

  it.each([
    ['a', -1, null],
    ['c', 1, null],
    ['b', -1, ['b', 'a', 'd', 'c']],
    ['b', 1, ['a', 'd', 'b', 'c']],
  ] as const)('moving %s by %i', (id, delta, expected) => {
    expect(movedOrder(steps, id, delta)).toEqual(expected);
  });
});

describe('schedule', () => {
  it('is iteration-major with keys in schedule order', () => {
    const steps = targetSteps(tree(), 'c1').filter((s) => s.nodeId !== 'd');
    const rows = buildSchedule(steps, 2);
    expect(rows.map((r) => [r.key, r.iteration, r.nodeId])).toEqual([
      ['0', 1, 'a'],
      ['1', 1, 'b'],
      ['2', 1, 'c'],
      ['3', 2, 'a'],
      ['4', 2, 'b'],
      ['5', 2, 'c'],
    ]);
    expect(rows[0]).toMatchObject({ outcome: 'pending', tests: [], logs: [], name: 'a', method: 'POST' });
    expect(buildSchedule(steps, 0)).toEqual([]);
  });

  it('applies runtime changes of an iteration in order, leaving other scopes and the input alone', () => {
    const start = { user: 'ada', keep: '1' };
    const next = withRuntimeChanges(start, [
      { scope: 'runtime', key: 'token', value: 't1' },
      { scope: 'environment', key: 'env', value: 'x' },
      { scope: 'runtime', key: 'keep', value: null },
      { scope: 'runtime', key: 'token', value: 't2' },
      { scope: 'runtime', key: '__proto__', value: 'p' },
    ]);
    expect(next).toEqual(Object.fromEntries([['user', 'ada'], ['token', 't2'], ['__proto__', 'p']]));
    expect(start).toEqual({ user: 'ada', keep: '1' });
    expect(withRuntimeChanges(start, [])).toBe(start);
  });
});

describe('outcomes', () => {
  const passed = { name: 't', passed: true };
  const failed = { name: 'u', passed: false, error: 'no' };
  it.each([
    ['aborted', { kind: 'aborted', tests: [] }, 'cancelled', false],
    ['an error', { kind: 'error', error: { kind: 'dns', message: 'x' }, tests: [] }, 'error', true],
    ['ok without a response', { kind: 'ok', tests: [] }, 'error', false],
    ['a failed test', { kind: 'ok', response: {}, tests: [passed, failed] }, 'failed', true],
    ['a post script error with a response', { kind: 'error', response: {}, error: { kind: 'script', message: 'x' }, tests: [passed] }, 'error', true],
    ['all passed', { kind: 'ok', response: {}, tests: [passed] }, 'passed', false],
  ] as const)('%s', (_name, result, outcome, failedRun) => {
    expect(outcomeOf(result)).toBe(outcome);
    expect(pipelineResultFailed(result)).toBe(failedRun);
  });

  it('sums the outcomes', () => {
    const row = (outcome: RunRow['outcome']) => ({ outcome }) as RunRow;
    expect(summarize(['passed', 'failed', 'error', 'running', 'pending', 'skipped', 'cancelled', 'passed'].map((o) => row(o as RunRow['outcome'])))).toEqual({
      total: 8,
      finished: 6,
      passed: 2,
      failed: 1,
      errors: 1,
    });
  });
});

describe('number fields', () => {
  it.each([
    ['3', ITERATIONS_RANGE, 3],
    ['2.5', ITERATIONS_RANGE, 3],
    ['0', ITERATIONS_RANGE, 1],
    ['', ITERATIONS_RANGE, 1],
    ['  ', DELAY_RANGE, 0],
    ['999999', ITERATIONS_RANGE, 10_000],
    ['-5', DELAY_RANGE, 0],
    ['1e3', DELAY_RANGE, 1000],
    ['17', CONCURRENCY_RANGE, 16],
    ['abc', CONCURRENCY_RANGE, null],
    ['4x', CONCURRENCY_RANGE, null],
  ] as const)('%j in %j gives %j', (entry, range, value) => {
    expect(clampEntry(entry, range)).toBe(value);
  });
});

it.each([
  [undefined, 'No environment selected'],
  [{ name: 'Prod', kind: 'production' }, 'Prod'],
  [{ name: 'EU staging', kind: 'staging' }, 'EU staging'],
  [{ name: 'Shared', kind: 'staging' }, 'Shared · Staging'],
  [{ name: 'Local box', kind: 'local' }, 'Local box'],
] as const)('environment %j reads %j', (env, text) => {
  expect(environmentText(env)).toBe(text);
});

describe('the confirmation of a run', () => {
  const q = (requestName: string, extra: Partial<MutationQuestion> = {}): MutationQuestion => ({
    method: 'DELETE',
    url: 'https://api.test/x?token=••••••',
    environmentName: 'Prod',
    environmentKind: 'production',
    requestName,
    ...extra,
  });

  function asker(answers: boolean[]) {
    const asked: ConfirmDialog[] = [];
    let open = 0;
    let most = 0;
    const ask = async (dialog: ConfirmDialog) => {
      asked.push(dialog);
      most = Math.max(most, ++open);
      await new Promise((r) => setTimeout(r, 5));
      open--;
      return answers.shift() ?? false;
    };
    return { ask, asked, most: () => most };
  }

  it('asks one question at a time, each with its request', async () => {
    const a = asker([false, true]);
    const confirm = confirmationQueue(a.ask, () => false);
    expect(await Promise.all([confirm(q('one')), confirm(q('two')), confirm(q('three', { environmentKind: 'staging', environmentName: 'Stage' }))])).toEqual([false, true, false]);
    expect(a.most()).toBe(1);
    expect(a.asked[0]).toEqual({
      title: 'Send DELETE to Prod?',
      message: '“one” can change data on a production server:\nhttps://api.test/x?token=••••••',
      confirmLabel: 'Send to production',
      danger: true,
    });
    expect(a.asked[2]).toMatchObject({ title: 'Send DELETE to Stage?', confirmLabel: 'Send to staging', danger: false });
  });

  it('answers yes for the rest of the run after one yes when asked to confirm once', async () => {
    const a = asker([false, true]);
    const confirm = confirmationQueue(a.ask, () => true);
    expect(await Promise.all([confirm(q('one')), confirm(q('two')), confirm(q('three')), confirm(q('four'))])).toEqual([false, true, true, true]);
    expect(a.asked.map((d) => d.message.slice(1, 4))).toEqual(['one', 'two']);
  });

  it('answers no unasked once the run was cancelled', async () => {
    const a = asker([true]);
    const confirm = confirmationQueue(a.ask, () => false);
    const abort = new AbortController();
    abort.abort();
    expect(await confirm(q('one', { signal: abort.signal }))).toBe(false);
    expect(a.asked).toEqual([]);
  });
});

describe('export', () => {
  const rows: RunRow[] = [
    { key: '0', iteration: 1, nodeId: 'a', name: 'a', method: 'GET', protocol: 'http', outcome: 'passed', status: 200, durationMs: 12, url: 'http://x/a', tests: [{ name: 't', passed: true }], logs: [{ level: 'info', message: 'hi' }] },
    { key: '1', iteration: 1, nodeId: 'd', name: 'd', method: 'GET', protocol: 'ws', outcome: 'skipped', error: 'Live connections are not run by the runner', tests: [], logs: [] },
  ];

  it('writes its keys in the file order', () => {
    const out = runExport({ now: Date.UTC(2025, 0, 2, 3, 4, 5), targetName: 'API', envName: null, iterations: 3, dataFile: '/d/rows.csv', startedAt: Date.UTC(2025, 0, 2), finishedAt: Date.UTC(2025, 0, 2) + 1500, rows });
    expect(Object.keys(out)).toEqual(['exportedAt', 'target', 'environment', 'iterations', 'dataFile', 'startedAt', 'durationMs', 'results']);
    expect(Object.keys(out.results[0]!)).toEqual(['iteration', 'request', 'method', 'url', 'outcome', 'status', 'durationMs', 'error', 'tests']);
    expect(out).toMatchObject({ exportedAt: '2025-01-02T03:04:05.000Z', startedAt: '2025-01-02T00:00:00.000Z', durationMs: 1500, iterations: 3, dataFile: '/d/rows.csv' });
    expect(out.results[1]).toEqual({ iteration: 1, request: 'd', method: 'GET', url: null, outcome: 'skipped', status: null, durationMs: null, error: 'Live connections are not run by the runner', tests: [] });
    expect(runExport({ now: 0, targetName: '', envName: 'Dev', iterations: 1, dataFile: null, rows: [] })).toMatchObject({ startedAt: null, durationMs: null, results: [] });
  });

  it.each([
    [Date.UTC(2025, 11, 31, 23, 59), 'velkin-run-2025-12-31.json'],
    [Date.UTC(2026, 0, 1, 0, 0), 'velkin-run-2026-01-01.json'],
  ])('names the file by the UTC date', (now, name) => {
    expect(exportFileName(now)).toBe(name);
  });
});
