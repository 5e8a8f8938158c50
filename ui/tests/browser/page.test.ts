import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { fakeHostScript, launchChromium } from './chromium';

const baseURL = inject('baseURL');
const distDir = inject('distDir');
let browser: Browser;

beforeAll(async () => {
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
});

async function openPage(init?: { content: string }): Promise<{ page: Page; failed: string[]; errors: string[] }> {
  const context = await browser.newContext();
  const page = await context.newPage();
  const failed: string[] = [];
  const errors: string[] = [];
  page.on('response', (r) => {
    if (r.status() >= 400) failed.push(r.url());
  });
  page.on('requestfailed', (r) => failed.push(r.url()));
  page.on('pageerror', (e) => errors.push(String(e)));
  if (init) await page.addInitScript(init);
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
    const { page, errors } = await openPage(
      fakeHostScript({
        'app.info': { ok: { version: '0.1.5', secretBackend: 'keychain' } },
        'projects.list': { ok: [] },
        'kv.get': { ok: null },
      }),
    );
    await page.getByRole('button', { name: /Start an empty project/ }).waitFor();
    const calls = await page.evaluate(() => (window as unknown as { __hostCalls: unknown[] }).__hostCalls);
    expect(calls).toContainEqual({ cmd: 'rpc', args: { method: 'app.info', params: null } });
    expect(calls).toContainEqual({ cmd: 'rpc', args: { method: 'projects.list', params: null } });
    // Besides the engine, only the silent update check reaches the host.
    expect(calls.map((c) => (c as { cmd: string }).cmd).filter((cmd) => cmd !== 'rpc')).toEqual(['updater:check']);
    await expect(page.getByText('Velkin needs its desktop backend').count()).resolves.toBe(0);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it('opens the last project and works on a new request tab', async () => {
    const project = {
      id: 'p1',
      name: 'Shop',
      sort: 0,
      createdAt: '2026-12-01T09:00:00Z',
      updatedAt: '2026-12-01T09:00:00Z',
      data: {
        variables: [],
        auth: { type: 'none' },
        headers: [],
        scripts: { pre: '', post: '' },
        settings: {
          defaultTimeoutMs: 30000,
          followRedirects: true,
          maxRedirects: 10,
          verifyTls: true,
          confirmMutationsIn: ['production'],
          historyRetentionDays: 30,
        },
      },
    };
    const { page, errors } = await openPage(
      fakeHostScript({
        'app.info': { ok: { version: '0.1.5', secretBackend: 'keychain' } },
        'projects.list': { ok: [project] },
        'environments.list': { ok: [] },
        'nodes.list': { ok: [] },
        'secrets.list': { ok: [] },
        'kv.get': { ok: null },
        'kv.set': { ok: null },
      }),
    );
    const bar = page.locator('.titlebar');
    await bar.getByRole('button', { name: 'Switch project' }).getByText('Shop').waitFor();
    await bar.dblclick({ position: { x: 400, y: 10 } });
    const hostCalls = await page.evaluate(() =>
      (window as unknown as { __hostCalls: { cmd: string }[] }).__hostCalls.map((c) => c.cmd),
    );
    expect(hostCalls.filter((c) => c.startsWith('window:'))).toEqual(['window:start_drag', 'window:toggle_maximize']);
    await page.getByText('New request', { exact: true }).click();
    await page.getByText('Untitled request').first().waitFor();
    await page.getByLabel('URL').fill('https://api.example.test/items');
    await expect(page.getByLabel('URL').inputValue()).resolves.toBe('https://api.example.test/items');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Save request' });
    await dialog.getByPlaceholder('Request name').waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it('shows a labelled spinner while the engine has not answered', async () => {
    const { page } = await openPage(fakeHostScript({ 'projects.list': { pending: true }, 'kv.get': { ok: null } }));
    await page.getByRole('status', { name: 'Opening workspace' }).waitFor({ state: 'attached' });
    await page.context().close();
  });

  it('shows the engine error and boots again on "Try again"', async () => {
    const { page } = await openPage(
      fakeHostScript({ 'projects.list': { err: { code: 'db', message: 'database disk image is malformed' } } }),
    );
    await page.getByText("Couldn't open the workspace database").waitFor();
    await page.getByText('database disk image is malformed').waitFor();
    const navigated = page.waitForEvent('framenavigated');
    await page.getByRole('button', { name: 'Try again' }).click();
    await navigated;
    await page.getByText("Couldn't open the workspace database").waitFor();
    await page.context().close();
  });
});
