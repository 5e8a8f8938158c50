// The benchmark page: runs the transfer jobs in the real module worker (and,
// for reference, the plain parse and serialisation of the same data on the
// page), recording every main-thread task over 50 ms.
import { runTransferJob } from '../../ui/transfer/worker';
import { bigHar, bigProject } from './data';

const longTasks: Array<{ start: number; duration: number }> = [];
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) longTasks.push({ start: e.startTime, duration: e.duration });
}).observe({ type: 'longtask', buffered: true });

const settle = async () => {
  // In a task of its own: the collection must not lengthen the task in
  // which the step's last message arrived.
  await new Promise((r) => setTimeout(r, 0));
  (globalThis as { gc?: () => void }).gc?.();
  await new Promise((r) => setTimeout(r, 200));
};

async function timed<T>(run: () => Promise<T> | T): Promise<{ ms: number; longestTask: number; value: T }> {
  // Tasks of earlier steps are reported late; let them arrive first.
  await settle();
  const start = performance.now();
  const value = await run();
  const end = performance.now();
  // Only tasks that began while the step ran: the collection forced between steps is not the step's.
  await settle();
  const during = longTasks.filter((t) => t.start >= start && t.start < end).map((t) => t.duration);
  return { ms: end - start, longestTask: Math.max(0, ...during), value };
}

/**
 * Runs of each step. The machine may be shared, so each run of a step is
 * paired with a run of its reference just before it, and the median ratio of
 * the pairs stands for the step; the fastest and slowest runs go beside it.
 */
const RUNS = 3;

interface Repeated<T> {
  ms: number;
  slowestMs: number;
  longestTask: number;
  referenceMs: number;
  ratio: number;
  value: T;
}

async function repeated<T>(run: () => Promise<T> | T, reference: () => unknown): Promise<Repeated<T>> {
  const ratios: number[] = [];
  let best: { ms: number; value: T } | undefined;
  let slowestMs = 0;
  let longestTask = 0;
  let referenceMs = Infinity;
  for (let i = 0; i < RUNS; i++) {
    const ref = await timed(reference);
    const r = await timed(run);
    ratios.push(r.ms / ref.ms);
    referenceMs = Math.min(referenceMs, ref.ms);
    slowestMs = Math.max(slowestMs, r.ms);
    longestTask = Math.max(longestTask, r.longestTask);
    best = best === undefined || r.ms < best.ms ? { ms: r.ms, value: r.value } : best;
  }
  ratios.sort((a, b) => a - b);
  return { ms: best!.ms, slowestMs, longestTask, referenceMs, ratio: ratios[ratios.length >> 1]!, value: best!.value };
}

async function benchmark(githubText: string) {
  const out: Record<string, unknown> = {};
  const mb = (text: string) => text.length / 1_048_576;
  // Reference for the task figures: the page idle, ticking every 10 ms.
  const idle = await timed(async () => {
    for (let i = 0; i < 300; i++) await new Promise((r) => setTimeout(r, 10));
  });
  out.idle = { ms: idle.ms, longestTask: idle.longestTask };

  const preview = await repeated(() => runTransferJob('preview', githubText), () => void JSON.parse(githubText));
  const requests = preview.value.kind === 'bundle' ? preview.value.bundles[0]!.nodes.filter((n) => n.kind === 'request').length : 0;
  out.openapi = {
    mb: mb(githubText),
    requests,
    ms: preview.ms,
    slowestMs: preview.slowestMs,
    msPerMb: preview.ms / mb(githubText),
    longestTask: preview.longestTask,
    jsonParseMs: preview.referenceMs,
    ratioToJsonParse: preview.ratio,
  };
  preview.value = undefined as never;

  const bundle = bigProject();
  for (const [name, run] of [
    ['workspace', () => runTransferJob('workspace', [bundle])],
    ['postman', () => runTransferJob('postman', bundle)],
    ['openapiYaml', () => runTransferJob('openapi', bundle, { environmentId: 'e' }, 'yaml')],
  ] as const) {
    const r = await repeated(run as () => Promise<unknown>, () => void JSON.stringify(bundle));
    // The Postman export writes one file per collection: all of them count.
    const texts = Array.isArray(r.value) ? (r.value as Array<{ text: string }>).map((f) => f.text) : [typeof r.value === 'string' ? r.value : (r.value as { text: string }).text];
    out[name] = {
      ms: r.ms,
      slowestMs: r.slowestMs,
      longestTask: r.longestTask,
      mb: texts.reduce((sum, t) => sum + mb(t), 0),
      files: texts.length,
      jsonStringifyMs: r.referenceMs,
      ratioToJsonStringify: r.ratio,
    };
  }

  const har = bigHar();
  const harPreview = await repeated(() => runTransferJob('preview', har, 'capture'), () => void JSON.parse(har));
  out.har = {
    mb: mb(har),
    entries: 5000,
    ms: harPreview.ms,
    slowestMs: harPreview.slowestMs,
    longestTask: harPreview.longestTask,
    jsonParseMs: harPreview.referenceMs,
    ratioToJsonParse: harPreview.ratio,
    kind: harPreview.value.kind,
  };
  return out;
}

Object.assign(window, { benchmark });
