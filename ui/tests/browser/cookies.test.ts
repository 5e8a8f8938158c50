// The cookies page against the real engine, its jar filled by a real send to
// a local server that sets a persistent and a session cookie.
import { expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startApp, startHttpServer } from '../harness';
import { seriousViolations } from '../support/axe';

const POLL = { timeout: 15_000 };
const poll = <T>(fn: () => Promise<T>) => expect.poll(fn, POLL);

async function toast(page: Page, text: string): Promise<void> {
  await poll(() => page.getByRole('status').getByText(text, { exact: true }).count()).toBeGreaterThan(0);
}

/** The table rows of the page as cell texts (the actions cell left out). */
async function rows(page: Page): Promise<string[][]> {
  return page.locator('.cookie-table tbody tr').evaluateAll((trs) =>
    trs.map((tr) => [...tr.querySelectorAll('td')].slice(0, 5).map((td) => td.textContent ?? '')),
  );
}

it('lists the jar by domain, searches, deletes one cookie without a reload, clears all after a question', async () => {
  const server = await startHttpServer();
  const app = await startApp();
  const project = await app.seed.project({ name: 'Shop' });
  const set = [
    'session=abc; HttpOnly',
    'session=api-only; Path=/api',
    'pref=dark; Path=/api; Secure; Expires=Wed, 01 Jan 2031 00:00:00 GMT',
  ];
  const seeded = await app.seed.cookies(project.id, `${server.url}/set-cookie?${set.map((c) => `c=${encodeURIComponent(c)}`).join('&')}`);
  expect(seeded).toHaveLength(3);
  const page = await app.open();
  await page.getByRole('navigation', { name: 'Views' }).getByRole('button', { name: 'Cookies' }).click();

  const group = page.getByRole('region', { name: '127.0.0.1' });
  await group.getByRole('heading', { name: '127.0.0.1 3' }).waitFor();
  await page.getByText('3 in Shop').waitFor();
  expect((await rows(page)).sort()).toEqual(
    [
      ['session', 'abc', '/', 'Session', 'HttpOnly'],
      ['session', 'api-only', '/api', 'Session', '—'],
      ['pref', 'dark', '/api', '1/1/2031, 12:00:00 AM', 'Secure'],
    ].sort(),
  );
  expect(await seriousViolations(page, '.workbench')).toEqual([]);

  // A search for a path matches cookies whose name and domain do not hold it.
  const search = page.getByRole('searchbox', { name: 'Search cookies' });
  await search.fill('API');
  await poll(async () => (await rows(page)).map((r) => r[1]).sort()).toEqual(['api-only', 'dark']);
  await search.fill('nothing here');
  await page.getByText('No cookies match').waitFor();
  await page.getByRole('button', { name: 'Clear search' }).click();
  await poll(async () => (await rows(page)).length).toBe(3);

  // Deleting one of two cookies of a name removes that one, and reads nothing again.
  const lists = () => app.host.calls('rpc').filter((c) => c.method === 'cookies.list').length;
  const listed = lists();
  await page.locator('.cookie-table tbody tr', { hasText: 'api-only' }).getByRole('button', { name: 'Delete cookie session' }).click();
  await poll(async () => (await rows(page)).map((r) => r[1]).sort()).toEqual(['abc', 'dark']);
  expect(lists()).toBe(listed);
  expect((await app.read.cookies(project.id)).map((c) => c.value).sort()).toEqual(['abc', 'dark']);

  await page.getByRole('button', { name: 'Clear all' }).click();
  const ask = page.getByRole('dialog', { name: 'Clear all cookies?' });
  await ask.getByRole('button', { name: 'Cancel' }).click();
  expect(await app.read.cookies(project.id)).toHaveLength(2);
  await page.getByRole('button', { name: 'Clear all' }).click();
  await ask.getByRole('button', { name: 'Clear cookies' }).click();
  await toast(page, 'Cookies cleared');
  await page.getByText('No cookies yet').waitFor();
  await page.getByText('0 in Shop').waitFor();
  expect(await page.getByRole('button', { name: 'Clear all' }).isDisabled()).toBe(true);
  expect(await app.read.cookies(project.id)).toEqual([]);
});

it('shows a failed load with "Try again", and neither the count nor the groups', async () => {
  const server = await startHttpServer();
  const app = await startApp();
  const project = await app.seed.project({ name: 'Shop' });
  await app.seed.cookies(project.id, `${server.url}/set-cookie?c=${encodeURIComponent('id=1')}`);
  const heal = app.failRpc('cookies.list', { code: 'cookies', message: 'corrupt cookie jar: not an array' });
  const page = await app.open();
  await page.getByRole('navigation', { name: 'Views' }).getByRole('button', { name: 'Cookies' }).click();
  await page.getByText("Couldn't load cookies").waitFor();
  await page.getByText('corrupt cookie jar: not an array').waitFor();
  expect(await page.getByText(/ in Shop$/).count()).toBe(0);
  expect(await page.locator('.cookie-table').count()).toBe(0);
  heal();
  await page.getByRole('button', { name: 'Try again' }).click();
  await page.getByText('1 in Shop').waitFor();
  expect(await rows(page)).toEqual([['id', '1', '/', 'Session', '—']]);
});
