// The benchmark page: runs the transfer jobs in the real module worker (and,
// for reference, the plain parse and serialisation of the same data on the
// page), recording every main-thread task over 50 ms.
import { runTransferJob } from '../../ui/transfer/worker';
import { bigHar, bigProject } from './data';

const longTasks: number[] = [];
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) longTasks.push(e.duration);
}).observe({ type: 'longtask', buffered: true });

const settle = () => new Promise((r) => setTimeout(r, 200));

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

  const parse = await timed(() => JSON.parse(githubText));
  const preview = await timed(() => runTransferJob('preview', githubText));
  const requests = preview.value.kind === 'bundle' ? preview.value.bundles[0]!.nodes.filter((n) => n.kind === 'request').length : 0;
  out.openapi = { mb: mb(githubText), requests, ms: preview.ms, msPerMb: preview.ms / mb(githubText), longestTask: preview.longestTask, jsonParseMs: parse.ms };

  const bundle = bigProject();
  const stringify = await timed(() => JSON.stringify(bundle));
  for (const [name, run] of [
    ['workspace', () => runTransferJob('workspace', [bundle])],
    ['postman', () => runTransferJob('postman', bundle)],
    ['openapiYaml', () => runTransferJob('openapi', bundle, { environmentId: 'e' }, 'yaml')],
  ] as const) {
    const r = await timed(run as () => Promise<unknown>);
    const text = typeof r.value === 'string' ? r.value : (r.value as { text: string }).text;
    out[name] = { ms: r.ms, longestTask: r.longestTask, mb: mb(text), jsonStringifyMs: stringify.ms };
  }

  const har = bigHar();
  const harParse = await timed(() => JSON.parse(har));
  const harPreview = await timed(() => runTransferJob('preview', har, 'capture'));
  out.har = { mb: mb(har), entries: 5000, ms: harPreview.ms, longestTask: harPreview.longestTask, jsonParseMs: harParse.ms, kind: harPreview.value.kind };
  return out;
}

Object.assign(window, { benchmark });
