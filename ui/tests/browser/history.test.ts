// The history panel against the real engine: days in the user's time zone,
// 24-hour times, the debounced search, the filters, paging, reopening and
// copying, retention on opening, clearing, and a send appearing by itself.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { defaultProjectData } from '../../shell/documents';
import { startApp, startHttpServer, type App } from '../harness';
import { seriousViolations } from '../support/axe';

const poll = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 15_000, interval: 50 });
// 14:30 in New York on Tuesday, 10 March 2026.
const NOW = '2026-03-10T18:30:00.000Z';

async function open(app: App, projectId: string): Promise<Page> {
  await app.seed.kv('lastProject', projectId);
  const page = await app.open();
  // The shortcuts work once a project is open.
  await page.getByRole('button', { name: 'Switch project' }).waitFor();
  await page.keyboard.press('Control+2');
  await page.getByRole('heading', { name: 'History' }).waitFor();
  return page;
}

/** A project that keeps history for ten years, so the engine's own clock prunes none of the pinned times. */
function keepAll(name: string) {
  const data = defaultProjectData();
  data.settings.historyRetentionDays = 3650;
  return { name, data };
}

const listCalls = (app: App) => app.host.calls('rpc').filter((c) => c.method === 'history.list').map((c) => c.params);

describe('the history panel', () => {
  it('groups by local day with 24-hour times and shows errors in place of a status', async () => {
    const app = await startApp({ clock: NOW, timeZone: 'America/New_York' });
    const shop = await app.seed.project(keepAll('Shop'));
    await app.seed.history(shop.id, { createdAt: '2026-03-10T04:01:00.000Z', url: 'https://shop.test/a?x=1', status: 201, durationMs: 1234 });
    await app.seed.history(shop.id, { createdAt: '2026-03-10T03:59:00.000Z', url: 'https://shop.test/b', status: undefined, error: 'connection refused' });
    await app.seed.history(shop.id, { createdAt: '2026-03-07T17:05:00.000Z', url: 'https://shop.test/c', status: 404, error: 'ignored' });
    await app.seed.history(shop.id, { createdAt: '2025-12-31T17:00:00.000Z', url: 'https://shop.test/d', status: 500 });
    const page = await open(app, shop.id);
    const days = page.locator('section.history-day');
    await poll(() => days.locator('h3').allInnerTexts()).toEqual(['Today', 'Yesterday', 'Sat, Mar 7', 'Wed, Dec 31, 2025']);
    const today = await days.nth(0).getByRole('button').innerText();
    expect(today).toContain('/a?x=1');
    expect(today).toContain('shop.test');
    expect(today).toContain('201');
    expect(today).toContain('1.23 s · 00:01');
    const yesterday = await days.nth(1).getByRole('button').innerText();
    expect(yesterday).toContain('connection refused');
    expect(yesterday).toContain('23:59');
    const saturday = await days.nth(2).getByRole('button').innerText();
    expect(saturday).toContain('404');
    expect(saturday).toContain('12:05');
    expect(saturday).not.toContain('ignored');
    // The tab strip (its close buttons sit inside the tabs) is left out.
    expect(await seriousViolations(page, undefined, ['[role="tablist"]'])).toEqual([]);
  });

  it('searches 250 ms after the last key, filters, and clears the filters', async () => {
    const app = await startApp({ clock: NOW });
    const shop = await app.seed.project(keepAll('Shop'));
    await app.seed.history(shop.id, { method: 'GET', url: 'https://shop.test/abc', status: 200 });
    await app.seed.history(shop.id, { method: 'POST', url: 'https://shop.test/other', status: 404 });
    const page = await open(app, shop.id);
    await poll(() => page.locator('.history-row').count()).toBe(2);
    const before = listCalls(app).length;
    await page.getByRole('searchbox', { name: 'Search history' }).pressSequentially('abc', { delay: 40 });
    await poll(() => page.locator('.history-row').count()).toBe(1);
    await page.waitForTimeout(400);
    expect(listCalls(app).slice(before)).toEqual([{ projectId: shop.id, query: 'abc', limit: 100, offset: 0 }]);
    await page.getByRole('searchbox', { name: 'Search history' }).fill('');
    await page.getByRole('combobox', { name: 'Filter by method' }).selectOption('POST');
    await page.getByRole('combobox', { name: 'Filter by status' }).selectOption('4xx');
    await poll(() => page.locator('.history-row').allInnerTexts()).toEqual([expect.stringContaining('/other')]);
    await page.getByRole('combobox', { name: 'Filter by status' }).selectOption('2xx');
    await page.getByText('No matching requests').waitFor();
    await page.getByRole('button', { name: 'Clear filters' }).click();
    await poll(() => page.locator('.history-row').count()).toBe(2);
  });

  it('pages by 100, reopens an entry as a draft and copies its URL', async () => {
    const app = await startApp({ clock: NOW });
    const shop = await app.seed.project(keepAll('Shop'));
    for (let i = 0; i < 100; i++) {
      const at = new Date(Date.parse(NOW) - (i + 1) * 60_000).toISOString();
      await app.seed.history(shop.id, { createdAt: at, url: `https://shop.test/items/${i}` });
    }
    const page = await open(app, shop.id);
    await poll(() => page.locator('.history-row').count()).toBe(100);
    await app.seed.history(shop.id, { createdAt: '2026-03-01T00:00:00.000Z', url: 'https://shop.test/oldest' });
    await page.getByRole('button', { name: 'Load more' }).click();
    await poll(() => page.locator('.history-row').count()).toBe(101);
    await poll(() => page.getByRole('button', { name: 'Load more' }).count()).toBe(0);

    await page.locator('.history-row').first().click();
    await page.getByRole('tab', { name: /GET \/items\/0/ }).waitFor();
    expect(await page.getByLabel('URL').inputValue()).toBe('https://shop.test/items/0');
    await page.locator('.history-row').nth(1).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Copy URL' }).click();
    await page.getByRole('status').getByText('URL copied').waitFor();
    expect(app.host.clipboard).toBe('https://shop.test/items/1');
  });

  it('applies the retention on opening and clears with its question', async () => {
    // The engine prunes by its own clock: these times are relative to now.
    const app = await startApp();
    const data = defaultProjectData();
    data.settings.historyRetentionDays = 7;
    const shop = await app.seed.project({ name: 'Shop', data });
    const ago = (days: number) => new Date(Date.now() - days * 86_400_000).toISOString();
    await app.seed.history(shop.id, { createdAt: ago(8), url: 'https://shop.test/old' });
    await app.seed.history(shop.id, { createdAt: ago(6), url: 'https://shop.test/new' });
    const page = await open(app, shop.id);
    await poll(() => page.locator('.history-row').allInnerTexts()).toEqual([expect.stringContaining('/new')]);
    expect((await app.read.history(shop.id)).map((e) => e.url)).toEqual(['https://shop.test/new']);
    expect(app.host.calls('rpc').find((c) => c.method === 'history.prune')).toEqual({ method: 'history.prune', params: { projectId: shop.id, olderThanDays: 7 } });
    await page.getByRole('button', { name: 'Clear history' }).click();
    const question = page.getByRole('dialog', { name: 'Clear all history?' });
    await question.getByText("Removes every recorded request in this project. This can't be undone.").waitFor();
    await question.getByRole('button', { name: 'Clear history' }).click();
    await page.getByRole('status').getByText('History cleared').waitFor();
    await page.getByText('No requests sent yet').waitFor();
    expect(await app.read.history(shop.id)).toEqual([]);
  });

  it('adds a request sent while it is shown without any action', async () => {
    const server = await startHttpServer();
    const app = await startApp();
    const shop = await app.seed.project({ name: 'Shop' });
    const page = await open(app, shop.id);
    await page.getByText('No requests sent yet').waitFor();
    await page.getByRole('button', { name: 'New request', exact: true }).first().click();
    await page.getByLabel('URL').fill(`${server.url}/echo`);
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await poll(() => page.locator('.history-row').count()).toBe(1);
    expect(await page.locator('.history-row').innerText()).toContain('/echo');
  });
});
