#!/usr/bin/env node
// Benchmarks of variable resolution and secret masking in Chromium: builds a
// small page from the request-execution module with Vite, serves it on
// 127.0.0.1, runs it in the system's Chromium (playwright-core) and prints
// each timing beside a reference measured in the same page.
//   node bench/ui/execution-bench.mjs
import { createReadStream } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';

const here = import.meta.dirname;
const uiRequire = createRequire(resolve(here, '../../ui/package.json'));
const { build } = await import(uiRequire.resolve('vite'));
const { chromium } = uiRequire('playwright-core');

const outDir = await mkdtemp(join(tmpdir(), 'velkin-exec-bench-'));
const types = { '.html': 'text/html', '.js': 'text/javascript' };
let server;
let browser;
try {
  await build({
    root: join(here, 'page'),
    configFile: false,
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true, target: 'es2022' },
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
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--js-flags=--expose-gc'],
  });
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
  await page.waitForFunction(() => document.title === 'ready');
  const results = await page.evaluate(() => globalThis.runBench());
  console.log(`Chromium ${browser.version()}`);
  for (const r of results) {
    const ratio = (r.ms / r.referenceMs).toFixed(2);
    console.log(`${r.name}: ${r.ms.toFixed(1)} ms = ${ratio} × ${r.referenceName} (${r.referenceMs.toFixed(1)} ms); target ${r.target}${r.check ? ` [${r.check}]` : ''}`);
  }
} finally {
  await browser?.close();
  server?.close();
  await rm(outDir, { recursive: true, force: true });
}
