// The benchmark page: runs the transfer jobs in the real module worker (and,
// for reference, the plain parse and serialisation of the same data on the
// page), recording every main-thread task over 50 ms.
import { runTransferJob } from '../../ui/transfer/worker';
import { bigHar, bigProject } from './data';

const longTasks: number[] = [];
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) longTasks.push(e.duration);
}).observe({ type: 'longtask', buffered: true });

const settle = async () => {
  (globalThis as { gc?: () => void }).gc?.();
  await new Promise((r) => setTimeout(r, 200));
};

async function timed<T>(run: () => Promise<T> | T): Promise<{ ms: number; longestTask: number; value: T }> {
  // Tasks of earlier steps are reported late; let them arrive first.
  await settle();
  const before = longTasks.length;
  const start = performance.now();
  const value = await run();
  const ms = performance.now() - start;
  await settle();
  return { ms, longestTask: Math.max(0, ...longTasks.slice(before)), value };
}

async function benchmark(githubText: string) {
  const out: Record<string, unknown> = {};
  const mb = (text: string) => text.length / 1_048_576;
  // Reference for the task figures: the page idle, ticking every 10 ms.
  const idle = await timed(async () => {
    for (let i = 0; i < 300; i++) await new Promise((r) => setTimeout(r, 10));
  });
  out.idle = { ms: idle.ms, longestTask: idle.longestTask };

  const preview = await timed(() => runTransferJob('preview', githubText));
  const requests = preview.value.kind === 'bundle' ? preview.value.bundles[0]!.nodes.filter((n) => n.kind === 'request').length : 0;
  preview.value = undefined as never;
  const parse = await timed(() => void JSON.parse(githubText));
  out.openapi = { mb: mb(githubText), requests, ms: preview.ms, msPerMb: preview.ms / mb(githubText), longestTask: preview.longestTask, jsonParseMs: parse.ms };

  const bundle = bigProject();
  const results: Array<[string, { ms: number; longestTask: number; mb: number }]> = [];
  for (const [name, run] of [
    ['workspace', () => runTransferJob('workspace', [bundle])],
    ['postman', () => runTransferJob('postman', bundle)],
    ['openapiYaml', () => runTransferJob('openapi', bundle, { environmentId: 'e' }, 'yaml')],
  ] as const) {
    const r = await timed(run as () => Promise<unknown>);
    const text = typeof r.value === 'string' ? r.value : (r.value as { text: string }).text;
    results.push([name, { ms: r.ms, longestTask: r.longestTask, mb: mb(text) }]);
  }
  const stringify = await timed(() => void JSON.stringify(bundle));
  for (const [name, r] of results) out[name] = { ...r, jsonStringifyMs: stringify.ms };

  const har = bigHar();
  const harPreview = await timed(() => runTransferJob('preview', har, 'capture'));
  const kind = harPreview.value.kind;
  harPreview.value = undefined as never;
  const harParse = await timed(() => void JSON.parse(har));
  out.har = { mb: mb(har), entries: 5000, ms: harPreview.ms, longestTask: harPreview.longestTask, jsonParseMs: harParse.ms, kind };
  return out;
}

Object.assign(window, { benchmark });
