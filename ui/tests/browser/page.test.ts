import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium, openApp, startApp } from '../harness';

const baseURL = inject('baseURL');
const distDir = inject('distDir');
let browser: Browser;

beforeAll(async () => {
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
});

async function openPage(): Promise<{ page: Page; failed: string[]; errors: string[] }> {
  const context = await browser.newContext();
  const page = await context.newPage();
  const failed: string[] = [];
  const errors: string[] = [];
  page.on('response', (r) => {
    if (r.status() >= 400) failed.push(r.url());
  });
  page.on('requestfailed', (r) => failed.push(r.url()));
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${baseURL}/index.html`);
  return { page, failed, errors };
}

describe('built page', () => {
  it('holds the start page, the icon and hashed assets only', async () => {
    const top = (await readdir(distDir)).sort();
    expect(top).toEqual(['assets', 'icon.svg', 'index.html']);
    const assets = await readdir(join(distDir, 'assets'));
    for (const name of assets) expect(name).toMatch(/^[A-Za-z0-9._-]+-[A-Za-z0-9_-]{8}\.[a-z0-9]+$/);
    expect(assets.filter((n) => /^index-.{8}\.js$/.test(n))).toHaveLength(1);
    expect(assets.filter((n) => n.endsWith('.css'))).toEqual([expect.stringMatching(/^index-.{8}\.css$/)]);

    const fonts = assets.filter((n) => n.startsWith('ibm-plex-mono-'));
    const expected = ['latin', 'latin-ext', 'cyrillic', 'cyrillic-ext', 'vietnamese'].flatMap((subset) =>
      [400, 500, 600].flatMap((w) => ['woff2', 'woff'].map((ext) => `ibm-plex-mono-${subset}-${w}-normal.${ext}`)),
    );
    expect(fonts.map((n) => n.replace(/-[A-Za-z0-9_-]{8}\./, '.')).sort()).toEqual(expected.sort());

    const html = await readFile(join(distDir, 'index.html'), 'utf8');
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toMatch(/<meta charset="UTF-8"/i);
    expect(html).toContain('<link rel="icon" type="image/svg+xml" href="/icon.svg"');
    expect(html).toContain('content="width=device-width, initial-scale=1.0"');
    expect(html).toContain('<title>Velkin</title>');
    expect(html).toMatch(/<script type="module" crossorigin src="\/assets\/index-.{8}\.js"><\/script>/);
    expect(html).toMatch(/<link rel="stylesheet" crossorigin href="\/assets\/index-.{8}\.css">/);
    expect(html).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);

    const css = await readFile(join(distDir, 'assets', assets.find((n) => n.endsWith('.css'))!), 'utf8');
    expect(css.match(/@font-face/g)).toHaveLength(15);
    expect(css.match(/unicode-range:/g)).toHaveLength(15);
  });
});

describe('without the desktop host', () => {
  it('shows the no-backend screen and loads everything it refers to', async () => {
    const { page, failed, errors } = await openPage();
    await expect(page.title()).resolves.toBe('Velkin');
    await page.getByText('Velkin needs its desktop backend').waitFor();
    await expect(page.locator('.empty-body').textContent()).resolves.toMatch(/installed/);
    await expect(page.locator('[role=status]').count()).resolves.toBe(0);
    await page.evaluate(() => document.fonts.ready);
    expect(failed).toEqual([]);
    expect(errors).toEqual([]);
    await page.context().close();
  });
});

describe('inside the desktop host', () => {
  it('boots through rpc and shows the workspace once the engine answers', async () => {
    const app = await openApp();
    const page = app.page;
    await page.getByRole('button', { name: /Start an empty project/ }).waitFor();
    await expect
      .poll(() => app.host.calls('rpc'))
      .toEqual(
        expect.arrayContaining([
          { method: 'app.info', params: null },
          { method: 'projects.list', params: null },
        ]),
      );
    // Besides the engine, the host hears only the silent update check (once)
    // and the report dialog asking for the version it puts in reports.
    const others = app.host.log.map((c) => c.cmd).filter((c) => c !== 'rpc');
    expect(others.filter((c) => c === 'updater:check')).toHaveLength(1);
    expect(new Set(others)).toEqual(new Set(['updater:check', 'app:version']));
    await expect(page.getByText('Velkin needs its desktop backend').count()).resolves.toBe(0);
  });

  it('opens the last project and works on a new request tab', async () => {
    const app = await startApp();
    await app.seed.project({ name: 'Billing' });
    const shop = await app.seed.project({ name: 'Shop' });
    await app.seed.project({ name: 'Support' });
    await app.seed.kv('lastProject', shop.id);
    const page = await app.open();
    const bar = page.getByRole('banner');
    await bar.getByRole('button', { name: 'Switch project' }).getByText('Shop').waitFor();
    await bar.dblclick({ position: { x: 400, y: 10 } });
    expect(app.host.log.map((c) => c.cmd).filter((c) => c.startsWith('window:'))).toEqual([
      'window:start_drag',
      'window:toggle_maximize',
    ]);
    await page.getByRole('button', { name: 'New request', exact: true }).first().click();
    await page.getByRole('tab', { name: /Untitled request/ }).waitFor();
    await page.getByLabel('URL').fill('https://api.example.test/items');
    await expect(page.getByLabel('URL').inputValue()).resolves.toBe('https://api.example.test/items');
    await page.getByRole('button', { name: 'Save request', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Save request' });
    await dialog.getByPlaceholder('Request name').waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    // Cancelled: nothing stored, and the draft tab is remembered for the project.
    expect(await app.read.nodes(shop.id)).toEqual([]);
    await expect
      .poll(async () => (await app.read.kv<{ tabs: { name: string }[] }>(`tabs:${shop.id}`))?.tabs.map((t) => t.name))
      .toEqual(['Untitled request']);
  });

  it('shows a labelled spinner while the engine has not answered', async () => {
    const app = await startApp();
    const release = app.holdRpc('projects.list');
    const page = await app.open();
    await page.getByRole('status', { name: 'Opening workspace' }).waitFor({ state: 'attached' });
    release();
    await page.getByRole('button', { name: /Start an empty project/ }).waitFor();
  });

  it('shows the engine error and boots again on "Try again"', async () => {
    const app = await startApp();
    const heal = app.failRpc('projects.list', { code: 'db', message: 'database disk image is malformed' });
    const page = await app.open();
    await page.getByText("Couldn't open the workspace database").waitFor();
    await page.getByText('database disk image is malformed').waitFor();
    const again = async () => {
      const navigated = page.waitForEvent('framenavigated');
      await page.getByRole('button', { name: 'Try again' }).click();
      await navigated;
    };
    await again();
    await page.getByText("Couldn't open the workspace database").waitFor();
    heal();
    await again();
    await page.getByRole('button', { name: /Start an empty project/ }).waitFor();
  });
});
