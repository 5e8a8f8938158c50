#!/usr/bin/env node
// Benchmarks of the sidebar tree and the command palette over a project of
// 10,000 nodes in Chromium: builds a small page from the shell's components
// with Vite, serves it on 127.0.0.1 and drives it in the system's Chromium
// (playwright-core) with real key presses and wheel turns. Long tasks come
// from a 'longtask' PerformanceObserver; each figure is printed beside a
// reference measured in the same page.
//   node bench/ui/frame-bench.mjs
import { createReadStream } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';

const here = import.meta.dirname;
const uiRequire = createRequire(resolve(here, '../../ui/package.json'));
const { build } = await import(uiRequire.resolve('vite'));
const { default: react } = await import(uiRequire.resolve('@vitejs/plugin-react'));
const { chromium } = uiRequire('playwright-core');

const outDir = await mkdtemp(join(tmpdir(), 'velkin-frame-bench-'));
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff' };
const fmt = (ms) => `${ms.toFixed(1)} ms`;
let server;
let browser;
try {
  await build({
    root: join(here, 'frame-page'),
    configFile: false,
    plugins: [react()],
    // The page's own imports of packages come from the interface's folder.
    resolve: { alias: [{ find: /^(react|react-dom|cmdk)(\/|$)/, replacement: `${resolve(here, '../../ui/node_modules')}/$1$2` }] },
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true, target: 'es2022', assetsInlineLimit: 0 },
  });
  server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^\/+/, '');
    const file = join(outDir, path === '' ? 'index.html' : path);
    if (!file.startsWith(outDir)) {
      res.writeHead(403).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
    createReadStream(file)
      .on('error', () => res.end())
      .pipe(res);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.on('pageerror', (e) => console.error('page error:', e));
  await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
  await page.waitForFunction(() => document.title === 'ready');
  console.log(`Chromium ${browser.version()}; a project of 10,000 nodes, every folder open`);
  console.log('Each figure is the best of several rounds (in brackets: the median), beside its reference from the same rounds.');
  const best = (xs) => Math.min(...xs);
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const both = (xs) => `${fmt(best(xs))} [${fmt(median(xs))}]`;

  // The tree opens, and the plain list of the same rows as the reference, in turns.
  const openRounds = { tree: [], treeMs: [], plain: [], plainMs: [] };
  for (let i = 0; i < 5; i++) {
    const plain = await page.evaluate(() => globalThis.referenceList());
    const tree = await page.evaluate(() => globalThis.openTree());
    openRounds.plain.push(plain.longest);
    openRounds.plainMs.push(plain.ms);
    openRounds.tree.push(tree.longest);
    openRounds.treeMs.push(tree.ms);
  }
  const reference = best(openRounds.plain);
  const ratio = (x) => (x / reference).toFixed(2);
  console.log(
    `tree opens: longest task ${both(openRounds.tree)} = ${ratio(best(openRounds.tree))} × a plain React list of the ` +
      `same 10,000 rows (${both(openRounds.plain)}); drawn in ${both(openRounds.treeMs)} (the plain list: ${both(openRounds.plainMs)}); target: no task over 50 ms`,
  );

  const filterRounds = [];
  for (let i = 0; i < 3; i++) {
    await page.evaluate(() => globalThis.begin());
    await page.getByRole('textbox', { name: 'Filter requests' }).click();
    await page.keyboard.type('orders 4', { delay: 80 });
    filterRounds.push((await page.evaluate(() => globalThis.end())).longest);
    await page.keyboard.press('Escape');
    await page.waitForTimeout(300);
  }
  console.log(`tree filters (typing "orders 4"): longest task ${both(filterRounds)} = ${ratio(best(filterRounds))} × the plain list; target: no task over 50 ms`);

  const scrollRounds = [];
  const tree = page.getByRole('tree', { name: 'Collections' });
  const box = await tree.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 3; i++) {
    await page.evaluate(() => globalThis.begin());
    for (let k = 0; k < 120; k++) {
      await page.mouse.wheel(0, i % 2 === 0 ? 2400 : -2400);
      await page.waitForTimeout(16);
    }
    scrollRounds.push((await page.evaluate(() => globalThis.end())).longest);
  }
  console.log(
    `tree scrolls (120 wheel turns of 2,400 px, end to end): longest task ${both(scrollRounds)} = ${ratio(best(scrollRounds))} × the plain list; target: no task over 50 ms`,
  );

  // The palette: each key typed once the answer to the one before is shown.
  const query = 'ord 4';
  const answers = [...query].map(() => []);
  const scoring = [...query].map(() => []);
  const ranking = [...query].map(() => []);
  const opens = { ms: [], longest: [] };
  for (let round = 0; round < 9; round++) {
    const opened = await page.evaluate(() => globalThis.openPaletteBench());
    opens.ms.push(opened.ms);
    opens.longest.push(opened.longest);
    const pass = await page.evaluate((q) => globalThis.watchPalette(q), query);
    pass.reference.forEach((ms, i) => scoring[i].push(ms));
    pass.own.forEach((ms, i) => ranking[i].push(ms));
    for (let i = 0; i < query.length; i++) {
      await page.keyboard.type(query[i]);
      await page.waitForFunction((n) => globalThis.paletteCount() >= n, i + 1, { timeout: 10_000 }).catch(() => {});
      await page.waitForTimeout(100);
    }
    const times = await page.evaluate(() => globalThis.paletteTimes());
    times.forEach((ms, i) => answers[i].push(ms));
    for (let i = 0; i < query.length; i++) await page.keyboard.press('Backspace');
    await page.waitForTimeout(200);
    await page.keyboard.press('Escape');
    await page.waitForTimeout(200);
  }
  console.log(
    `palette opens over 10,000 requests: shown in ${both(opens.ms)}, longest task ${both(opens.longest)} = ` +
      `${ratio(best(opens.longest))} × the plain list's longest task`,
  );
  // The reference: cmdk filtering and sorting the same items itself, all of them drawn.
  const stock = [...query].map(() => []);
  for (let round = 0; round < 3; round++) {
    await page.evaluate(() => globalThis.openStockCmdk());
    await page.evaluate((q) => globalThis.watchPalette(q, '.stock-cmdk'), query);
    for (let i = 0; i < query.length; i++) {
      await page.keyboard.type(query[i]);
      await page.waitForFunction((n) => globalThis.paletteCount() >= n, i + 1, { timeout: 30_000 }).catch(() => {});
      await page.waitForTimeout(100);
    }
    (await page.evaluate(() => globalThis.paletteTimes())).forEach((ms, i) => stock[i].push(ms));
  }
  // The floor: the same keys typed into a bare input, timed the same way (the page's own frame and idle wait).
  const floor = [...query].map(() => []);
  for (let round = 0; round < 9; round++) {
    await page.evaluate(() => globalThis.openBareInput());
    await page.evaluate((q) => globalThis.watchPalette(q, '.bare-cmdk'), query);
    for (let i = 0; i < query.length; i++) {
      await page.keyboard.type(query[i]);
      await page.waitForFunction((n) => globalThis.paletteCount() >= n, i + 1, { timeout: 10_000 }).catch(() => {});
      await page.waitForTimeout(100);
    }
    (await page.evaluate(() => globalThis.paletteTimes())).forEach((ms, i) => floor[i].push(ms));
  }
  for (let i = 0; i < query.length; i++) {
    const a = answers[i];
    const r = stock[i].length ? best(stock[i]) : NaN;
    console.log(
      `palette answers "${query.slice(0, i + 1)}" over 10,000 requests: ${a.length ? both(a) : 'no answer'} = ` +
        `${(best(a) / r).toFixed(2)} × cmdk filtering the same items itself (${stock[i].length ? both(stock[i]) : 'no answer'}); ` +
        `one pass of its scorer alone: ${both(scoring[i])}; the palette's own ranking of the key: ${both(ranking[i])}; ` +
        `a bare input answers in ${both(floor[i])}; target 30 ms`,
    );
  }
} finally {
  await browser?.close();
  server?.close();
  await rm(outDir, { recursive: true, force: true });
}
