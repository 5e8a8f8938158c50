// The runner, the live console and the docs list in Chromium against the real
// engine and local servers. Each figure is printed beside a reference measured
// in the same run, and the report is written to bench/results/live.json.
import { mkdir, rm, writeFile } from 'node:fs/promises';
import { staticServer } from './staticServer';
import { join } from 'node:path';
import { expect, it } from 'vitest';
import { defaultRequestData, newId } from '../shell/documents';
import { buildPage } from '../tests/support/benchPage';
import { serveDir } from '../tests/browser/static-server';
import { startApp, startSseServer, startWsServer } from '../tests/harness';

const ms = (n: number) => `${n.toFixed(1)} ms`;

it('live console, runner and docs', async () => {
  const dir = await buildPage(join(import.meta.dirname, 'live-page'));
  const site = await serveDir(dir);
  const { url, server } = await staticServer();
  try {
    const app = await startApp();
    const project = await app.seed.project({ name: 'Bench' });
    const one = await app.seed.collection(project.id, { name: 'One request' });
    await app.seed.request(one, { url: `${url}/static` }, { name: 'Static' });
    const ten = await app.seed.collection(project.id, { name: 'Ten requests' });
    for (let i = 0; i < 10; i++) await app.seed.request(ten, { url: `${url}/static?n=${i}` }, { name: `Static ${i}` });
    // 5,000 requests in 50 folders of a third collection, for the docs list.
    const docsCollection = await app.seed.collection(project.id, { name: 'Documented' });
    const nodes: unknown[] = [];
    for (let f = 0; f < 50; f++) {
      const folderId = newId();
      nodes.push({ id: folderId, projectId: project.id, parentId: docsCollection.id, kind: 'folder', name: `Area ${f}`, sort: f, data: { auth: { type: 'inherit' }, headers: [], scripts: { pre: '', post: '' } } });
      for (let r = 0; r < 100; r++) {
        nodes.push({
          id: newId(),
          projectId: project.id,
          parentId: folderId,
          kind: 'request',
          name: `Endpoint ${f}-${r}`,
          sort: r,
          data: defaultRequestData({ url: `{{base}}/area/${f}/items/${r}`, description: `Reads item ${r} of area ${f}` }),
        });
      }
    }
    await app.rpc('nodes.upsertMany', { nodes });
    await app.seed.kv('lastProject', project.id);
    const ws = await startWsServer();
    const sse = await startSseServer();

    const page = await app.open(`${site.url}/index.html`);
    await page.waitForFunction(() => 'velkinLiveBench' in window);
    await page.evaluate(() => window.velkinLiveBench.boot());

    // Runner overhead against bare sends, interleaved so both see the same machine.
    type Pair = { shape: string; concurrency: number; history: boolean; runnerMs: number; bareMs: number; ratio: number; passed: number; longestTaskMs: number };
    const runs: Pair[] = [];
    const shapes = [
      { shape: '1 request × 1,000 iterations', target: one.id, iterations: 1000 },
      { shape: '10 requests × 100 iterations', target: ten.id, iterations: 100 },
    ];
    for (const history of [true, false]) {
      for (const concurrency of [1, 8]) {
        for (const s of shapes) {
          const bareRun = await page.evaluate(([u, p, c]) => window.velkinLiveBench.bare(u, p, 1000, c), [`${url}/static`, project.id, concurrency] as const);
          const run = await page.evaluate(([t, i, c, h]) => window.velkinLiveBench.runner(t, i, c, h), [s.target, s.iterations, concurrency, history] as const);
          expect(run.passed).toBe(1000);
          expect(bareRun.ok).toBe(1000);
          runs.push({ shape: s.shape, concurrency, history, runnerMs: run.ms, bareMs: bareRun.ms, ratio: run.ms / bareRun.ms, passed: run.passed, longestTaskMs: run.longestTaskMs });
        }
      }
    }

    // Bursts: 10,000 numbered frames keep the last 5,000; 4,999 keep all.
    const wsBurst = await page.evaluate((u) => window.velkinLiveBench.burst('ws', u, 10_000, '9999'), `${ws.url}/`);
    const wsUnder = await page.evaluate((u) => window.velkinLiveBench.burst('ws', u, 4999, '4998'), `${ws.url}/`);
    const sseBurst = await page.evaluate((u) => window.velkinLiveBench.burst('sse', u, 10_000, 'event 9999'), `${sse.url}/long?n=10000`);
    expect([wsBurst.kept, wsBurst.first, wsBurst.last, wsBurst.inOrder]).toEqual([5000, '5000', '9999', true]);
    expect([wsUnder.kept, wsUnder.first, wsUnder.last, wsUnder.inOrder]).toEqual([4999, '0', '4998', true]);
    // The stream ends after its last event, and its "Disconnected" line takes one of the 5,000 places.
    expect([sseBurst.lines, sseBurst.kept, sseBurst.first, sseBurst.last, sseBurst.inOrder]).toEqual([5000, 4999, 'event 5001', 'event 9999', true]);

    // Runner results at 10,000 rows: the longest task while they update.
    const bigRun = await page.evaluate(([t]) => window.velkinLiveBench.runner(t, 10_000, 8, false), [one.id] as const);

    // The docs list of 5,000 requests: first render, then one search keystroke.
    const docsFirst = await page.evaluate(() => window.velkinLiveBench.docs());
    await page.evaluate(() => window.velkinLiveBench.watchLongTasks());
    const typed = Date.now();
    await page.getByLabel('Search endpoints').press('7');
    await page.waitForFunction(() => document.querySelectorAll('.docs-row').length > 0 && (document.querySelector('.docs-search') as HTMLInputElement).value === '7');
    const keystrokeMs = Date.now() - typed;
    const docsKey = await page.evaluate(() => window.velkinLiveBench.stopLongTasks());

    const report = {
      runner: runs.map((r) => ({ ...r, perRequestRunnerMs: r.runnerMs / 1000, perRequestBareMs: r.bareMs / 1000 })),
      runnerTarget: 'runner time per request at most 1.5 × the bare http.send time with history on',
      bursts: { ws10000: wsBurst, ws4999: wsUnder, sse10000: sseBurst },
      runnerResults10000: { ...bigRun, target: 'no task over 100 ms while rows update' },
      docs5000: { firstRender: docsFirst, keystroke: { ms: keystrokeMs, ...docsKey } },
    };
    const lines = [
      ...runs.map(
        (r) =>
          `runner ${r.shape}, concurrency ${r.concurrency}, history ${r.history ? 'on' : 'off'}: ${ms(r.runnerMs)} vs ${ms(r.bareMs)} bare http.send; ratio ${r.ratio.toFixed(2)}` +
          `${r.history ? ' (target ≤ 1.5)' : ''}; longest task ${ms(r.longestTaskMs)}`,
      ),
      ...Object.entries(report.bursts).map(
        ([name, b]) => `${name}: first frame to last line shown ${ms(b.firstToLastMs)}; kept ${b.kept} (${b.first}…${b.last}); ${b.linesInDom} lines in the DOM; longest task ${ms(b.longestTaskMs)}, ${b.tasksOver100} over 100 ms`,
      ),
      `runner results at 10,000 rows (concurrency 8): ${ms(bigRun.ms)}; longest task ${ms(bigRun.longestTaskMs)}, ${bigRun.tasksOver100} over 100 ms`,
      `docs list of 5,000 requests: first render ${ms(docsFirst.firstRenderMs)} with ${docsFirst.rowsInDom} rows in the DOM, longest task ${ms(docsFirst.longestTaskMs)};` +
        ` a search keystroke ${ms(keystrokeMs)}, longest task ${ms(docsKey?.longestTaskMs ?? 0)}`,
    ];
    console.log(lines.join('\n'));
    const results = join(import.meta.dirname, 'results');
    await mkdir(results, { recursive: true });
    await writeFile(join(results, 'live.json'), JSON.stringify(report, null, 2) + '\n');
  } finally {
    await new Promise((r) => server.close(r));
    await new Promise((r) => site.server.close(r));
    await rm(dir, { recursive: true, force: true });
  }
});
