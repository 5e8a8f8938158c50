// The repository source of the Import dialog in the built interface, against
// the real engine: a folder chosen through the (stubbed) folder dialog is
// scanned by the engine, analysed in the page's worker, reviewed, edited and
// imported; cancelling, a cancelled folder dialog and scan failures.
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page, Worker } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startApp, type App } from '../harness';
import { LARGE_SET, copyPackages } from '../support/repoFixtures';
import { writeShopRepo } from '../support/shopRepo';
import { SCAN_PAGE_BYTES } from '../../transfer/repoScan';

const require = createRequire(import.meta.url);
const poll = <T>(fn: () => T | Promise<T>, timeout = 15_000) => expect.poll(fn, { timeout, interval: 50 });
let root = '';
let shop = '';
let large = '';
let many = '';
let none = '';

beforeAll(async () => {
  root = await mkdtemp(join(tmpdir(), 'velkin-repo-import-'));
  shop = join(root, 'shop-web');
  await writeShopRepo(shop);
  large = join(root, 'large');
  await copyPackages(large, LARGE_SET);
  many = join(root, 'many');
  await mkdir(join(many, 'src'), { recursive: true });
  const calls = Array.from({ length: 450 }, (_, i) => `fetch('/items/${String(i).padStart(3, '0')}/detail');`);
  await writeFile(join(many, 'src', 'items.js'), calls.join('\n'));
  none = join(root, 'none');
  await mkdir(join(none, 'src'), { recursive: true });
  await writeFile(join(none, 'src', 'index.js'), 'export const answer = 42;\n');
});
afterAll(async () => {
  if (root) await rm(root, { recursive: true, force: true });
});

async function openRepositorySource(app: App): Promise<Page> {
  const page = await app.open();
  await page.getByRole('button', { name: 'Switch project' }).click();
  await page.getByRole('menuitem', { name: 'Import…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Import' });
  await dialog.getByRole('radio', { name: 'Repository' }).click();
  await poll(() => dialog.getByRole('button', { name: 'Choose folder' }).isVisible()).toBe(true);
  return page;
}

async function seeded(folder: string | null): Promise<{ app: App; page: Page; projectId: string }> {
  const app = await startApp();
  const project = await app.seed.project({ name: 'Home' });
  app.host.answer('dialog:open', folder);
  const page = await openRepositorySource(app);
  return { app, page, projectId: project.id };
}

/** Serious and critical axe-core findings inside the open dialog. */
async function axeSerious(page: Page): Promise<string[]> {
  // Run by the driver: the page's policy refuses inline script tags.
  await page.evaluate(await readFile(require.resolve('axe-core/axe.min.js'), 'utf8'));
  return page.evaluate(async () => {
    type Result = { violations: Array<{ id: string; impact: string; nodes: Array<{ html: string }> }> };
    const axe = (window as unknown as { axe: { run(context: unknown): Promise<Result> } }).axe;
    const result = await axe.run(document.querySelector('[role="dialog"]'));
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.html.slice(0, 120)).join(' | ')}`);
  });
}

const scans = (app: App) => app.host.calls('rpc').filter((c) => c.method === 'fs.scanRepo');
/** The scans begun: a scan's first page is asked for without a cursor. */
const scansBegun = (app: App) => scans(app).filter((c) => !('cursor' in (c.params as object)));

describe('repository import', () => {
  it('scans, shows progress, reviews, filters, edits and imports the chosen endpoints as a new project', async () => {
    const { app, page } = await seeded(shop);
    const dialog = page.getByRole('dialog', { name: 'Import' });
    // Every text the progress line shows, as it changes.
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { progressTexts: string[] }).progressTexts = seen;
      new MutationObserver(() => {
        const text = document.querySelector('.imp-progress-text')?.textContent;
        if (text && seen[seen.length - 1] !== text) seen.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await dialog.getByRole('button', { name: 'Choose folder' }).click();

    await poll(() => dialog.getByRole('heading', { name: 'Endpoints (6 of 6 selected)' }).isVisible()).toBe(true);
    expect(scans(app)).toEqual([{ method: 'fs.scanRepo', params: { root: shop, pageBytes: SCAN_PAGE_BYTES } }]);
    const progress = await page.evaluate(() => (window as unknown as { progressTexts: string[] }).progressTexts);
    expect(progress[0]).toMatch(/^0 of \d+$/);
    expect(app.host.calls('dialog:open')).toEqual([expect.objectContaining({ directory: true, title: 'Choose a repository folder' })]);
    await expect(dialog.getByText(`Reviewed from ${shop}. Nothing is written to the repository.`).isVisible()).resolves.toBe(true);
    await expect(dialog.locator('.imp-summary').innerText()).resolves.toContain('Bearer token (from an interceptor)');
    await expect(dialog.getByText('Production (Production) base_url: not in source').isVisible()).resolves.toBe(true);
    await expect(dialog.getByRole('heading', { name: 'Missing information (3)' }).isVisible()).resolves.toBe(true);
    expect(await axeSerious(page)).toEqual([]);

    const include = dialog.getByRole('checkbox', { name: /^Include / });
    await dialog.getByLabel('Filter by path or name').fill('  ORDERS/ ');
    await poll(() => include.count()).toBe(2);
    await dialog.getByLabel('Method of DELETE /orders/:id').fill('PURGE');
    await dialog.getByLabel('Name of DELETE /orders/:id').fill('Purge order');
    await dialog.getByRole('button', { name: 'Show evidence for Purge order' }).click();
    await expect(dialog.locator('.imp-evidence').innerText()).resolves.toContain('src/api/orders.ts:11 api.delete(`/orders/${id}`)');
    await dialog.getByLabel('Filter by path or name').fill('');
    await poll(() => include.count()).toBe(6);

    await dialog.getByRole('button', { name: 'Clear' }).click();
    await poll(() => dialog.getByRole('heading', { name: 'Endpoints (0 of 6 selected)' }).isVisible()).toBe(true);
    await expect(dialog.getByRole('button', { name: 'Import as new project' }).isDisabled()).resolves.toBe(true);
    await expect(dialog.getByRole('button', { name: 'Add to current project' }).isEnabled()).resolves.toBe(true);
    await dialog.getByRole('button', { name: 'Select all' }).click();
    await dialog.getByRole('checkbox', { name: 'Include GET /api/v1/products' }).uncheck();
    await dialog.getByRole('button', { name: 'Import as new project' }).click();

    await poll(() => page.getByRole('status').getByText('Imported 5 requests as a new project.', { exact: true }).count()).toBeGreaterThan(0);
    await poll(() => dialog.isVisible()).toBe(false);
    const project = (await app.read.projects()).find((p) => p.name === 'shop-web');
    expect(project?.data.auth).toEqual({ type: 'bearer', token: '{{access_token}}' });
    const requests = await app.read.requests(project!.id);
    expect([...requests.keys()].sort()).toEqual(['GET /orders', 'GET /orders/:id', 'POST /auth/login', 'POST /orders', 'Purge order']);
    expect(requests.get('Purge order')?.data).toMatchObject({ method: 'PURGE', url: '{{base_url}}/orders/:id' });
    expect(requests.get('POST /orders')?.data.body).toEqual({ mode: 'json', raw: '{\n  "sku": "",\n  "quantity": ""\n}' });
    const environments = await app.read.environments(project!.id);
    expect(environments.map((e) => [e.name, e.variables.map((v) => [v.key, v.value])])).toEqual([
      ['Production', [['base_url', ''], ['SENTRY_DSN', ''], ['access_token', '']]],
      ['Staging', [['base_url', ''], ['SENTRY_DSN', ''], ['access_token', '']]],
    ]);
  });

  it('adds the chosen endpoints to the open project', async () => {
    const { app, page, projectId } = await seeded(shop);
    const dialog = page.getByRole('dialog', { name: 'Import' });
    await dialog.getByRole('button', { name: 'Choose folder' }).click();
    await poll(() => dialog.getByRole('heading', { name: 'Endpoints (6 of 6 selected)' }).isVisible()).toBe(true);
    await dialog.getByRole('button', { name: 'Clear' }).click();
    await dialog.getByRole('checkbox', { name: 'Include GET /orders/:id' }).check();
    await dialog.getByRole('button', { name: 'Add to current project' }).click();

    await poll(() => page.getByRole('status').getByText('Imported 1 requests into the current project.', { exact: true }).count()).toBeGreaterThan(0);
    await poll(() => dialog.isVisible()).toBe(false);
    const requests = await app.read.requests(projectId);
    expect([...requests.keys()]).toEqual(['GET /orders/:id']);
    expect(requests.get('GET /orders/:id')?.data).toMatchObject({ method: 'GET', url: '{{base_url}}/orders/:id', auth: { type: 'inherit' } });
    expect((await app.read.projects()).map((p) => p.name)).toEqual(['Home']);
  });

  it('cancelling an analysis or closing the dialog ends its worker', async () => {
    const { app, page } = await seeded(large);
    const dialog = page.getByRole('dialog', { name: 'Import' });
    const workers: Worker[] = [];
    page.on('worker', (w) => workers.push(w));
    await dialog.getByRole('button', { name: 'Choose folder' }).click();
    await poll(() => dialog.getByRole('button', { name: 'Cancel analysis' }).isVisible(), 60_000).toBe(true);
    await expect(dialog.getByText(/^Analysing \d+ files…$/).isVisible()).resolves.toBe(true);
    await poll(() => workers.filter((w) => w.url().includes('importer')).length).toBe(1);
    const closed = new Promise<void>((resolve) => workers.find((w) => w.url().includes('importer'))!.on('close', () => resolve()));
    await dialog.getByRole('button', { name: 'Cancel analysis' }).click();
    await closed;
    await poll(() => dialog.getByRole('button', { name: 'Choose folder' }).isVisible()).toBe(true);
    expect(page.workers().filter((w) => w.url().includes('importer'))).toEqual([]);
    // One scan, read in pages that each carry the cursor the previous page answered.
    expect(scansBegun(app)).toHaveLength(1);
    const cursors = scans(app).map((c) => (c.params as { cursor?: string }).cursor);
    expect(cursors.length).toBeGreaterThan(1);
    expect(new Set(cursors).size).toBe(cursors.length);

    // Closing the dialog while a second analysis runs ends that worker too.
    await dialog.getByRole('button', { name: 'Choose folder' }).click();
    await poll(() => dialog.getByRole('button', { name: 'Cancel analysis' }).isVisible(), 60_000).toBe(true);
    await poll(() => page.workers().filter((w) => w.url().includes('importer')).length).toBe(1);
    const second = new Promise<void>((resolve) => page.workers().find((w) => w.url().includes('importer'))!.on('close', () => resolve()));
    await page.keyboard.press('Escape');
    await poll(() => dialog.isVisible()).toBe(false);
    await second;
    expect(page.workers().filter((w) => w.url().includes('importer'))).toEqual([]);
  }, 180_000);

  it('shows the first 400 of 450 endpoints until the filter narrows them', async () => {
    const { page } = await seeded(many);
    const dialog = page.getByRole('dialog', { name: 'Import' });
    await dialog.getByRole('button', { name: 'Choose folder' }).click();
    const include = dialog.getByRole('checkbox', { name: /^Include / });
    await poll(() => include.count(), 30_000).toBe(400);
    await expect(dialog.getByText('Showing the first 400 of 450. Narrow the filter to see more.').isVisible()).resolves.toBe(true);
    await expect(dialog.getByRole('heading', { name: 'Endpoints (450 of 450 selected)' }).isVisible()).resolves.toBe(true);
    await dialog.getByLabel('Filter by path or name').fill('/items/44');
    await poll(() => include.count()).toBe(10);
    await expect(dialog.getByText(/^Showing the first/).count()).resolves.toBe(0);
  });

  it('a 16 KiB path is labelled by its start but reviewed, edited and imported whole', async () => {
    const folder = join(root, 'long-path');
    await mkdir(join(folder, 'src'), { recursive: true });
    const path = '/x'.repeat(8192);
    await writeFile(join(folder, 'src', 'long.js'), `fetch('${path}');\n`);
    const { app, page } = await seeded(folder);
    const dialog = page.getByRole('dialog', { name: 'Import' });
    await dialog.getByRole('button', { name: 'Choose folder' }).click();
    const label = `GET ${'/x'.repeat(58)}…`;
    const field = dialog.getByRole('textbox', { name: `Path of ${label}`, exact: true });
    await poll(() => field.count(), 30_000).toBe(1);
    await expect(field.inputValue()).resolves.toBe(path);
    await expect(dialog.getByRole('textbox', { name: `Name of ${label}`, exact: true }).inputValue()).resolves.toBe(`GET ${path}`);
    await field.focus();
    await page.keyboard.press('End');
    await page.keyboard.type('/tail');
    await poll(() => field.inputValue()).toBe(`${path}/tail`);
    await dialog.getByRole('button', { name: 'Import as new project' }).click();
    await poll(() => dialog.isVisible()).toBe(false);
    const project = (await app.read.projects()).find((p) => p.name === 'long-path');
    const requests = [...(await app.read.requests(project!.id)).values()];
    expect(requests.map((r) => r.data.url)).toEqual([`{{base_url}}${path}/tail`]);
  });

  it('a folder without HTTP calls shows that no endpoints were found and offers no import', async () => {
    const { page } = await seeded(none);
    const dialog = page.getByRole('dialog', { name: 'Import' });
    await dialog.getByRole('button', { name: 'Choose folder' }).click();
    await poll(() => dialog.getByText('No endpoints found').isVisible(), 30_000).toBe(true);
    await expect(dialog.getByText(/^Nothing matched a known client pattern\./).isVisible()).resolves.toBe(true);
    await expect(dialog.getByRole('button', { name: 'Import as new project' }).isDisabled()).resolves.toBe(true);
    await expect(dialog.getByRole('button', { name: 'Add to current project' }).isEnabled()).resolves.toBe(true);
  });

  it('a cancelled folder dialog leaves the panel idle without asking the engine', async () => {
    const { app, page } = await seeded(null);
    const dialog = page.getByRole('dialog', { name: 'Import' });
    await dialog.getByRole('button', { name: 'Choose folder' }).click();
    await poll(() => app.host.calls('dialog:open').length).toBe(1);
    await expect(dialog.getByRole('button', { name: 'Choose folder' }).isVisible()).resolves.toBe(true);
    expect(scans(app)).toEqual([]);
  });

  it.each([
    [{ code: 'no_backend', message: 'no desktop host' }, 'Repository import needs the desktop app.'],
    [{ code: 'io', message: 'permission denied' }, "Couldn't read this folder: permission denied"],
  ])('a scan failing with %j shows %j and lets the user try again', async (error, text) => {
    const { app, page } = await seeded(shop);
    app.failRpc('fs.scanRepo', error, 1);
    const dialog = page.getByRole('dialog', { name: 'Import' });
    await dialog.getByRole('button', { name: 'Choose folder' }).click();
    await poll(() => dialog.getByRole('alert').textContent()).toBe(text);
    await poll(() => page.workers().filter((w) => w.url().includes('importer')).length).toBe(0);
    await dialog.getByRole('button', { name: 'Try another folder' }).click();
    await dialog.getByRole('button', { name: 'Choose folder' }).click();
    await poll(() => dialog.getByRole('heading', { name: /^Endpoints \(/ }).isVisible()).toBe(true);
  });
});
