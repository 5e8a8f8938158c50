// Import and export speed in Debian's Chromium, each figure beside a
// reference measured in the same run (the plain JSON parse or serialisation
// of the same data), with the longest main-thread task of each step.
//
//   cd ui && npx vitest run -c ../bench/transfer/vitest.config.ts
//
// Targets: OpenAPI text to preview at most 200 ms per MB; each export of the
// 10,000-request project at most 1 s; the 50 MB HAR at most 3 s; no
// main-thread task over 100 ms. The figures are printed, not asserted.
import { copyFile, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { cpus } from 'node:os';
import { join, resolve } from 'node:path';
import { startApp } from '../../ui/tests/harness';
import { serveDir } from '../../ui/tests/browser/static-server';
import { buildPage } from '../../ui/tests/support/benchPage';

const uiDir = resolve(import.meta.dirname, '../../ui');
const require = createRequire(join(uiDir, 'package.json'));
const github = require.resolve('@octokit/openapi/generated/api.github.com.json');

const LONG_TASKS = `(() => {
  window.__longTasks = [];
  new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__longTasks.push(e.duration); })
    .observe({ type: 'longtask', buffered: true });
})();`;

function line(name: string, figures: Record<string, unknown>): void {
  const text = Object.entries(figures)
    .map(([k, v]) => `${k}=${typeof v === 'number' ? Math.round(v * 100) / 100 : String(v)}`)
    .join(' ');
  console.log(`[transfer-bench] ${name} ${text}`);
}

describe('transfer benchmark', () => {
  it('runs the jobs in the worker of a built page', async () => {
    const outDir = await buildPage(import.meta.dirname);
    await copyFile(github, join(outDir, 'github.json'));
    const { url, server } = await serveDir(outDir);
    // The page may start a full garbage collection between steps, so one
    // step's garbage is not counted as the next step's main-thread task.
    const { chromium } = require('playwright-core') as typeof import('playwright-core');
    const browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--js-flags=--expose-gc'],
    });
    try {
      const page = await browser.newPage();
      await page.goto(`${url}/index.html`);
      const results = (await page.evaluate(async () => {
        const text = await (await fetch('/github.json')).text();
        return (window as unknown as { benchmark(t: string): Promise<Record<string, Record<string, number>>> }).benchmark(text);
      })) as Record<string, Record<string, number>>;
      console.log(`[transfer-bench] machine cores=${cpus().length} cpu="${cpus()[0]?.model ?? '?'}"`);
      line('idle-page', results.idle!);
      const o = results.openapi!;
      line('openapi-import', { ...o, targetMsPerMb: 200 });
      for (const name of ['workspace', 'postman', 'openapiYaml']) {
        const r = results[name]!;
        line(`export-${name}`, { ...r, targetMs: 1000 });
      }
      const h = results.har!;
      line('har-import', { ...h, targetMs: 3000 });
    } finally {
      await browser.close();
      await new Promise((r) => server.close(r));
      await rm(outDir, { recursive: true, force: true });
    }
  });

  it('imports GitHub\'s description from "Choose file" to the open project', async () => {
    const app = await startApp();
    await app.seed.project({ name: 'Home' });
    app.host.answer('dialog:open', github);
    await app.page.addInitScript(LONG_TASKS);
    const page = await app.open();
    await page.getByRole('button', { name: 'Switch project' }).waitFor({ timeout: 60_000 });
    await page.getByRole('button', { name: 'Switch project' }).click();
    await page.getByRole('menuitem', { name: 'Import…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Import' });
    await dialog.getByRole('radio', { name: 'File' }).click();
    const start = Date.now();
    await dialog.getByRole('button', { name: 'Choose file' }).click();
    await dialog.getByRole('heading', { name: 'OpenAPI' }).waitFor({ timeout: 120_000 });
    const previewMs = Date.now() - start;
    const applyStart = Date.now();
    await dialog.getByRole('button', { name: 'Import as new project' }).click();
    await page.getByRole('status').getByText(/^Imported \d+ requests from OpenAPI\.$/).waitFor({ timeout: 120_000 });
    const applyMs = Date.now() - applyStart;
    const upserts = app.host.log.filter((c) => c.cmd === 'rpc' && (c.args as { method?: string }).method === 'bundle.put').length;
    const tasks = (await page.evaluate(() => (window as unknown as { __longTasks: number[] }).__longTasks)) ?? [];
    line('openapi-import-ui', { previewMs, applyMs, totalMs: previewMs + applyMs, bundlePuts: upserts, longestTask: Math.max(0, ...tasks), tasksOver100: tasks.filter((t) => t > 100).length });
    // References in the same run: the same file read, and the imported
    // project read back, as bare rpc calls through the test host's relay.
    const projectId = (await app.read.projects()).find((p) => p.name !== 'Home')!.id;
    const relay = await page.evaluate(
      async ({ path, projectId }) => {
        const host = (window as unknown as { __VELKIN_HOST__: { invoke(c: string, a: unknown): Promise<unknown> } }).__VELKIN_HOST__;
        let t = performance.now();
        await host.invoke('rpc', { method: 'fs.readText', params: { path, maxBytes: 52428800 } });
        const readMs = performance.now() - t;
        t = performance.now();
        await host.invoke('rpc', { method: 'bundle.get', params: { projectId } });
        return { readMs, bundleGetMs: performance.now() - t };
      },
      { path: github, projectId },
    );
    line('openapi-import-ui-reference', { ...relay, previewToRead: previewMs / relay.readMs, applyToBundleGet: applyMs / relay.bundleGetMs });
  });
});
