// Repository import speed in Debian's Chromium against the real engine, each
// figure beside a reference measured in the same run.
//
//   cd ui && npx vitest run -c ../bench/repoimport/vitest.config.ts
//   (on two cores: taskset -c 0,1 npx vitest run -c ../bench/repoimport/vitest.config.ts)
//
// Targets: about 2,000 library files from "Choose folder" to the review in at
// most 10 s on 2 cores, progress shown throughout, no main-thread task over
// 100 ms; the adversarial set analysed in at most 2 s. Also reported: the
// 5,000-file limit and the worker's peak heap. The figures are printed, not
// asserted. References: the engine's scan of the same folder (a bare rpc),
// and the Babel parse of the same files in a worker of its own; the paged scan
// beside the whole one.
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import type { CDPSession, Page } from 'playwright-core';
import { startApp } from '../../ui/tests/harness';
import { serveDir } from '../../ui/tests/browser/static-server';
import { buildPage } from '../../ui/tests/support/benchPage';
import { EngineProcess } from '../../ui/tests/support/engine';
import { hostileFiles } from '../../ui/tests/support/hostileRepo';
import { LARGE_SET, OVER_CAP_SET, copyPackages } from '../../ui/tests/support/repoFixtures';
import { SCAN_PAGE_BYTES } from '../../ui/transfer/repoScan';

const uiDir = resolve(import.meta.dirname, '../../ui');
const require = createRequire(join(uiDir, 'package.json'));

const LONG_TASKS = `(() => {
  window.__longTasks = [];
  new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__longTasks.push({ start: e.startTime, ms: e.duration }); })
    .observe({ type: 'longtask', buffered: true });
  // When the page's last worker was made, sent its last piece, first reported
  // progress (the analysis begins) and answered.
  window.__workerTimes = {};
  const NativeWorker = window.Worker;
  window.Worker = class extends NativeWorker {
    constructor(...args) {
      super(...args);
      const times = (window.__workerTimes = { created: performance.now() });
      this.addEventListener('message', (e) => {
        if (e.data && 'progress' in e.data) { if (times.firstProgress === undefined) times.firstProgress = performance.now(); }
        else times.answer = performance.now();
      });
    }
    postMessage(...args) {
      super.postMessage(...args);
      window.__workerTimes.lastPostEnd = performance.now();
    }
  };
  window.__progress = [];
  new MutationObserver(() => {
    const text = document.querySelector('.imp-progress-text')?.textContent;
    const seen = window.__progress;
    if (text && (seen.length === 0 || seen[seen.length - 1].text !== text)) seen.push({ text, at: performance.now() });
  }).observe(document, { subtree: true, childList: true, characterData: true });
})();`;

function line(name: string, figures: Record<string, unknown>): void {
  const text = Object.entries(figures)
    .map(([k, v]) => `${k}=${typeof v === 'number' ? Math.round(v * 100) / 100 : String(v)}`)
    .join(' ');
  console.log(`[repoimport-bench] ${name} ${text}`);
}

/** Polls the heap of every dedicated worker of the page; answers the peak seen. */
async function watchWorkerHeap(page: Page): Promise<{ stop(): Promise<number> }> {
  const cdp: CDPSession = await page.context().newCDPSession(page);
  const sessions = new Set<string>();
  let peak = 0;
  let id = 0;
  cdp.on('Target.attachedToTarget', (event: { sessionId: string; targetInfo: { type: string } }) => {
    if (event.targetInfo.type === 'worker') sessions.add(event.sessionId);
  });
  cdp.on('Target.detachedFromTarget', (event: { sessionId: string }) => sessions.delete(event.sessionId));
  cdp.on('Target.receivedMessageFromTarget', (event: { message: string }) => {
    const reply = JSON.parse(event.message) as { result?: { usedSize?: number } };
    if (reply.result?.usedSize) peak = Math.max(peak, reply.result.usedSize);
  });
  await cdp.send('Target.setAutoAttach', { autoAttach: true, waitForDebuggerOnStart: false, flatten: false });
  const timer = setInterval(() => {
    for (const sessionId of sessions) {
      void cdp
        .send('Target.sendMessageToTarget', { sessionId, message: JSON.stringify({ id: ++id, method: 'Runtime.getHeapUsage' }) })
        .catch(() => sessions.delete(sessionId));
    }
  }, 50);
  return {
    async stop() {
      clearInterval(timer);
      await cdp.detach().catch(() => undefined);
      return peak;
    },
  };
}

async function throughTheInterface(name: string, folder: string): Promise<void> {
  const app = await startApp();
  try {
    await app.seed.project({ name: 'Home' });
    app.host.answer('dialog:open', folder);
    await app.page.addInitScript(LONG_TASKS);
    const page = await app.open();
    // The Import dialog opens from the project menu.
    await page.getByRole('button', { name: 'Switch project' }).waitFor({ timeout: 60_000 });
    await page.getByRole('button', { name: 'Switch project' }).click();
    await page.getByRole('menuitem', { name: 'Import…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Import' });
    await dialog.getByRole('radio', { name: 'Repository' }).click();
    let heap: { stop(): Promise<number> } | undefined;
    try {
      heap = await watchWorkerHeap(page);
    } catch (err) {
      console.log(`[repoimport-bench] worker heap unavailable: ${String(err)}`);
    }
    const start = await page.evaluate(() => performance.now());
    await dialog.getByRole('button', { name: 'Choose folder' }).click();
    await dialog.getByRole('heading', { name: /^Endpoints \(/ }).waitFor({ timeout: 600_000 });
    const figures = await page.evaluate((t0) => {
      const w = window as unknown as { __longTasks: { start: number; ms: number }[]; __progress: { text: string; at: number }[] };
      const progress = w.__progress;
      let maxGap = 0;
      for (let i = 1; i < progress.length; i++) maxGap = Math.max(maxGap, progress[i]!.at - progress[i - 1]!.at);
      const firstProgress = progress[0]?.at ?? NaN;
      const wt = (window as unknown as { __workerTimes: Record<string, number> }).__workerTimes;
      return {
        workerStartToLastPost: wt.lastPostEnd - wt.created,
        lastPostToFirstProgress: wt.firstProgress - wt.lastPostEnd,
        firstProgressToAnswer: wt.answer - wt.firstProgress,
        totalMs: performance.now() - t0,
        scanMs: firstProgress - t0,
        analysisMs: performance.now() - firstProgress,
        progressUpdates: progress.length,
        lastProgress: progress[progress.length - 1]?.text ?? '',
        maxProgressGapMs: maxGap,
        // The tasks from "Choose folder" while the folder is read (its pages
        // taken in and handed to the worker) apart from every task after them.
        longestScanTask: Math.max(0, ...w.__longTasks.filter((t) => t.start >= t0 && t.start < firstProgress).map((t) => t.ms)),
        scanTasksOver100: w.__longTasks.filter((t) => t.start >= t0 && t.start < firstProgress && t.ms > 100).length,
        longestTaskAfterAnswer: Math.max(0, ...w.__longTasks.filter((t) => t.start >= firstProgress).map((t) => t.ms)),
        tasksOver100AfterAnswer: w.__longTasks.filter((t) => t.start >= firstProgress && t.ms > 100).length,
      };
    }, start);
    const peak = heap ? await heap.stop() : 0;
    // Reference in the same run: the engine's scan of the folder as a bare rpc.
    const scanRef = await page.evaluate(async ({ root, pageBytes }) => {
      const host = (window as unknown as { __VELKIN_HOST__: { invoke(c: string, a: unknown): Promise<unknown> } }).__VELKIN_HOST__;
      const t = performance.now();
      const result = (await host.invoke('rpc', { method: 'fs.scanRepo', params: { root } })) as { files: unknown[]; skipped: number };
      const ms = performance.now() - t;
      // The same scan in pages, as the panel reads it.
      const t2 = performance.now();
      let pages = 0;
      let cursor: string | undefined;
      do {
        const page = (await host.invoke('rpc', { method: 'fs.scanRepo', params: { root, pageBytes, ...(cursor ? { cursor } : {}) } })) as { next?: string };
        pages += 1;
        cursor = page.next;
      } while (cursor !== undefined);
      return { ms, files: result.files.length, skipped: result.skipped, pagedMs: performance.now() - t2, pages };
    }, { root: folder, pageBytes: SCAN_PAGE_BYTES });
    line(`${name}-ui`, {
      ...figures,
      files: scanRef.files,
      skipped: scanRef.skipped,
      workerPeakHeapMB: peak / 1_048_576,
      scanRefMs: scanRef.ms,
      ratioToScan: figures.totalMs / scanRef.ms,
      pagedScanMs: scanRef.pagedMs,
      pages: scanRef.pages,
      pagedToWholeScan: scanRef.pagedMs / scanRef.ms,
    });
  } finally {
    await app.close();
  }
}

describe('repository import benchmark', () => {
  let root = '';
  beforeAll(async () => {
    root = await mkdtemp(join(tmpdir(), 'velkin-repo-bench-'));
    await copyPackages(join(root, 'large'), LARGE_SET);
    await copyPackages(join(root, 'over-cap'), OVER_CAP_SET);
    for (const file of hostileFiles()) {
      await mkdir(dirname(join(root, 'hostile', file.path)), { recursive: true });
      await writeFile(join(root, 'hostile', file.path), file.text);
    }
    console.log(`[repoimport-bench] machine cores=${cpus().length} load=${loadavg().map((l) => l.toFixed(1)).join('/')} cpu="${cpus()[0]?.model ?? '?'}"`);
  });
  afterAll(async () => {
    if (root) await rm(root, { recursive: true, force: true });
  });

  it('analyses in the worker of a built page beside the plain parse of the same files', async () => {
    const outDir = await buildPage(import.meta.dirname);
    const engine = await EngineProcess.start();
    try {
      for (const name of ['large', 'hostile']) {
        const scan = (await engine.call('fs.scanRepo', { root: join(root, name) })) as { files: unknown[] };
        await writeFile(join(outDir, `${name}.json`), JSON.stringify(scan.files));
      }
    } finally {
      await engine.stop();
    }
    const { url, server } = await serveDir(outDir);
    const { chromium } = require('playwright-core') as typeof import('playwright-core');
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
    try {
      const page = await browser.newPage();
      await page.goto(`${url}/index.html`);
      for (const name of ['large', 'hostile']) {
        type Result = { files: number; analysis: Record<string, number>; reference: { ms: number; trees: number } };
        const result = (await page.evaluate(
          (n) => (window as unknown as { benchmark(n: string): Promise<unknown> }).benchmark(n),
          name,
        )) as Result;
        line(`${name}-worker`, {
          files: result.files,
          ...result.analysis,
          parseOnlyMs: result.reference.ms,
          ratioToParse: result.analysis.ms! / result.reference.ms,
          targetMs: name === 'hostile' ? 2000 : 10000,
        });
      }
    } finally {
      await browser.close();
      await new Promise((r) => server.close(r));
      await rm(outDir, { recursive: true, force: true });
    }
  });

  it('scans the large folder in the engine alone, whole and in pages', async () => {
    const engine = await EngineProcess.start();
    try {
      const folder = join(root, 'large');
      await engine.call('fs.scanRepo', { root: folder }); // warms the file cache
      const t = performance.now();
      const whole = (await engine.call('fs.scanRepo', { root: folder })) as { files: unknown[] };
      const wholeMs = performance.now() - t;
      const t2 = performance.now();
      let pages = 0;
      let cursor: string | undefined;
      do {
        const page = (await engine.call('fs.scanRepo', { root: folder, pageBytes: SCAN_PAGE_BYTES, ...(cursor ? { cursor } : {}) })) as { next?: string };
        pages += 1;
        cursor = page.next;
      } while (cursor !== undefined);
      const pagedMs = performance.now() - t2;
      line('large-engine-scan', { files: whole.files.length, wholeMs, pagedMs, pages, pagedToWhole: pagedMs / wholeMs });
    } finally {
      await engine.stop();
    }
  });

  it.each(['large', 'over-cap', 'hostile'])('%s folder from "Choose folder" to the review', async (name) => {
    await throughTheInterface(name, join(root, name));
  });
});
