// The runner page against the real engine and a server of the test's own:
// CSV and JSON data files written by the test, a post-response script setting
// a runtime value, the production confirmation, stop on failure, Cancel and
// the export read back.
import { createServer, type IncomingMessage } from 'node:http';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, it, onTestFinished } from 'vitest';
import { buildPage } from '../support/benchPage';
import { serveDir } from './static-server';
import { startApp, type App } from '../harness';
import { seriousViolations } from '../support/axe';
import type { RequestData } from '../../shell/documents';

const POLL = { timeout: 20_000 };
let site: Awaited<ReturnType<typeof serveDir>>;
let dir: string;

beforeAll(async () => {
  dir = await buildPage(join(import.meta.dirname, 'views-page'));
  site = await serveDir(dir);
});

afterAll(async () => {
  await new Promise((r) => site.server.close(r));
  await rm(dir, { recursive: true, force: true });
});

interface Seen {
  method: string;
  url: string;
  tok: string | undefined;
}

async function startServer() {
  const seen: Seen[] = [];
  let slowClosed = 0;
  const server = createServer((req: IncomingMessage, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    seen.push({ method: req.method ?? '', url: req.url ?? '', tok: req.headers['x-tok'] as string | undefined });
    const json = (status: number, value: unknown) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    if (url.pathname === '/items') return json(200, { token: `t-${url.searchParams.get('id')}` });
    if (url.pathname === '/notes') return json(201, { ok: true });
    if (url.pathname === '/fail') return json(500, { error: 'down' });
    if (url.pathname === '/slow') {
      res.on('close', () => slowClosed++);
      return;
    }
    json(404, {});
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  onTestFinished(() => new Promise<void>((done) => server.close(() => done())));
  onTestFinished(() => server.closeAllConnections());
  const address = server.address();
  if (!address || typeof address === 'string') throw new Error('no address');
  return { url: `http://127.0.0.1:${address.port}`, seen, slowClosed: () => slowClosed };
}

async function seedShop(app: App, base: string, requests: Record<string, Partial<RequestData>>) {
  const project = await app.seed.project({ name: 'Shop' });
  const env = await app.seed.environment(project.id, { name: 'Prod', kind: 'production', variables: [{ key: 'base', value: base, enabled: true }] });
  const collection = await app.seed.collection(project.id, { name: 'API' });
  for (const [name, data] of Object.entries(requests)) await app.seed.request(collection, data, { name });
  await app.seed.kv('lastProject', project.id);
  await app.seed.kv(`lastEnv:${project.id}`, env.id);
  return collection;
}

async function openRunner(app: App, targetId: string): Promise<Page> {
  const page = await app.open(`${site.url}/index.html`);
  await page.waitForFunction(() => 'velkinViews' in window);
  await page.evaluate(() => window.velkinViews.boot());
  await page.evaluate((id) => window.velkinViews.runner(id), targetId);
  await page.getByRole('heading', { name: 'Runner' }).waitFor();
  return page;
}

const outcomes = (page: Page) => page.locator('.runner-outcome').allTextContents();
const finished = (page: Page) => page.getByRole('button', { name: 'Run', exact: true }).waitFor(POLL);

const post = 'vn.variables.set("tok", vn.response.json().token);';

it('runs every data row through the requests with runtime values, asks once for production, and exports what ran', async () => {
  const server = await startServer();
  const files = await mkdtemp(join(tmpdir(), 'velkin-run-'));
  onTestFinished(() => rm(files, { recursive: true, force: true }));
  const csv = join(files, 'people.csv');
  const json = join(files, 'people.json');
  await writeFile(csv, '\uFEFFid,name\r\n7,"a, b"\r\n8,c\r\n');
  await writeFile(json, JSON.stringify([{ id: 9, name: 'x' }]));
  const app = await startApp();
  const collection = await seedShop(app, server.url, {
    'Get item': { url: '{{base}}/items?id={{id}}', scripts: { pre: '', post } },
    'Post note': { method: 'POST', url: '{{base}}/notes?name={{name}}', headers: [{ key: 'X-Tok', value: '{{tok}}', enabled: true }] },
    Feed: { protocol: 'sse', url: '{{base}}/feed' },
  });
  const page = await openRunner(app, collection.id);

  app.host.answer('dialog:open', csv);
  await page.getByRole('button', { name: 'Choose CSV or JSON…' }).click();
  await page.getByText('2 rows · id, name').waitFor();
  // The page draws store changes once a frame, so the tick shows on the next frame.
  const confirmOnce = page.getByRole('checkbox', { name: /Confirm once for this run/ });
  await confirmOnce.click();
  await expect.poll(() => confirmOnce.isChecked(), POLL).toBe(true);
  await page.getByRole('button', { name: 'Run', exact: true }).click();
  const ask = page.getByRole('alertdialog').or(page.getByRole('dialog'));
  await ask.getByText('Send POST to Prod?').waitFor(POLL);
  await ask.getByRole('button', { name: 'Send to production' }).click();
  await finished(page);
  // Every request the run sent is in history once the run shows finished.
  const history = (await app.rpc('history.list', { projectId: collection.projectId })) as { method: string; url: string }[];
  expect(history.map((h) => `${h.method} ${new URL(h.url).pathname}${new URL(h.url).search}`).sort()).toEqual(
    ['GET /items?id=7', 'POST /notes?name=a%2C%20b', 'GET /items?id=8', 'POST /notes?name=c'].sort(),
  );
  expect(await outcomes(page)).toEqual(['Passed', 'Passed', 'Skipped', 'Passed', 'Passed', 'Skipped']);
  expect(await seriousViolations(page)).toEqual([]);
  expect(server.seen).toEqual([
    { method: 'GET', url: '/items?id=7', tok: undefined },
    { method: 'POST', url: '/notes?name=a%2C%20b', tok: 't-7' },
    { method: 'GET', url: '/items?id=8', tok: undefined },
    { method: 'POST', url: '/notes?name=c', tok: 't-8' },
  ]);

  // A run with the JSON file, then the file is removed: the export still describes the run.
  await page.getByRole('button', { name: 'Remove data file' }).click();
  app.host.answer('dialog:open', json);
  await page.getByRole('button', { name: 'Choose CSV or JSON…' }).click();
  await page.getByText('1 row · id, name').waitFor();
  await page.getByRole('button', { name: 'Run', exact: true }).click();
  await ask.getByRole('button', { name: 'Send to production' }).click();
  await finished(page);
  expect(server.seen.slice(4)).toEqual([
    { method: 'GET', url: '/items?id=9', tok: undefined },
    { method: 'POST', url: '/notes?name=x', tok: 't-9' },
  ]);
  await page.getByRole('button', { name: 'Remove data file' }).click();

  const out = join(files, 'run.json');
  app.host.answer('dialog:save', out);
  await page.getByRole('button', { name: 'Export results' }).click();
  await expect.poll(() => readFile(out, 'utf8').catch(() => ''), POLL).not.toBe('');
  const exported = JSON.parse(await readFile(out, 'utf8'));
  expect(Object.keys(exported)).toEqual(['exportedAt', 'target', 'environment', 'iterations', 'dataFile', 'startedAt', 'durationMs', 'results']);
  expect([exported.target, exported.environment, exported.iterations, exported.dataFile]).toEqual(['API', 'Prod', 1, json]);
  expect(exported.results.map((r: { request: string; outcome: string; status: number | null; error: string | null }) => [r.request, r.outcome, r.status, r.error])).toEqual([
    ['Get item', 'passed', 200, null],
    ['Post note', 'passed', 201, null],
    ['Feed', 'skipped', null, 'Live connections are not run by the runner'],
  ]);
});

it('stops on the first failure, and Cancel ends the request in flight', async () => {
  const server = await startServer();
  const app = await startApp();
  const collection = await seedShop(app, server.url, {
    Broken: { url: '{{base}}/fail', scripts: { pre: '', post: 'vn.test("is ok", () => vn.expect(vn.response.status).to.equal(200));' } },
    After: { url: '{{base}}/items?id=1' },
  });
  const page = await openRunner(app, collection.id);
  await page.getByLabel('Iterations').fill('3');
  await page.getByRole('switch', { name: 'Stop on failure' }).click();
  await page.getByRole('button', { name: 'Run', exact: true }).click();
  await finished(page);
  expect(await outcomes(page)).toEqual(['Failed', 'Skipped', 'Skipped', 'Skipped', 'Skipped', 'Skipped']);
  expect(server.seen.map((s) => s.url)).toEqual(['/fail']);

  // Cancel: the engine drops the slow request, nothing else starts.
  const slowTarget = await app.seed.collection(collection.projectId, { name: 'Slow' });
  await app.seed.request(slowTarget, { url: '{{base}}/slow' }, { name: 'Wait' });
  await page.evaluate(() => window.velkinViews.boot());
  await page.evaluate((id) => window.velkinViews.runner(id), slowTarget.id);
  await page.getByRole('button', { name: 'Run', exact: true }).click();
  await expect.poll(() => server.seen.filter((s) => s.url === '/slow').length, POLL).toBe(1);
  await page.getByRole('button', { name: 'Cancel run' }).click();
  await finished(page);
  await expect.poll(() => server.slowClosed(), POLL).toBe(1);
  expect(await outcomes(page)).toEqual(['Cancelled', 'Cancelled', 'Cancelled']);
  await page.getByText('Run cancelled').waitFor();
  expect(server.seen.filter((s) => s.url === '/slow')).toHaveLength(1);
});
