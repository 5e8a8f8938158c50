// The sidebar tree against the real engine: creating, renaming, duplicating
// and deleting nodes with their questions, moving them by drag and drop, the
// keyboard, the filter, favourites, the stored expansion, following the
// active tab, and the menu entries of parts not built yet.
import { describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { startApp, type App } from '../harness';
import { seriousViolations } from '../support/axe';

const poll = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 15_000, interval: 50 });

/**
 * API (collection): Users (folder: List users GET, Create user POST), Health
 * GET; Admin (collection): Login POST.
 */
async function seeded(app: App, expanded = true) {
  const shop = await app.seed.project({ name: 'Shop' });
  const api = await app.seed.collection(shop.id, { name: 'API' });
  const admin = await app.seed.collection(shop.id, { name: 'Admin' });
  const users = await app.seed.folder(api, { name: 'Users' });
  const list = await app.seed.request(users, { url: 'https://shop.test/users' }, { name: 'List users' });
  const create = await app.seed.request(users, { method: 'POST', url: 'https://shop.test/users' }, { name: 'Create user' });
  const health = await app.seed.request(api, { url: 'https://shop.test/health' }, { name: 'Health' });
  const login = await app.seed.request(admin, { method: 'POST', url: 'https://auth.test/login' }, { name: 'Login' });
  if (expanded) await app.seed.kv(`tree:${shop.id}`, { expanded: { [api.id]: true, [users.id]: true, [admin.id]: true }, favorites: [] });
  return { shop, api, admin, users, list, create, health, login };
}

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
/** The row with exactly this text (a favourite's star adds "Favorite" to it). */
const row = (page: Page, name: string) => page.getByRole('treeitem', { name: new RegExp(`^${escape(name)}( Favorite)?$`) });
const rows = (page: Page) => page.getByRole('treeitem').allInnerTexts();
const names = async (page: Page) => (await rows(page)).map((t) => t.replace(/^(GET|POST|PUT|PATCH|DEL|OPT|HEAD)\s*/, '').trim());

async function menu(target: Locator, item: string): Promise<void> {
  await target.click({ button: 'right' });
  await target.page().getByRole('menuitem', { name: item }).click();
}

/** Drags a row onto the given height fraction of another row with real pointer events. */
async function drag(page: Page, from: Locator, to: Locator, fraction: number): Promise<void> {
  const a = (await from.boundingBox())!;
  const b = (await to.boundingBox())!;
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(a.x + a.width / 2 + 5, a.y + a.height / 2 + 5, { steps: 2 });
  await page.mouse.move(b.x + b.width / 2, b.y + b.height * fraction, { steps: 6 });
  await page.mouse.up();
}

describe('making and changing nodes', () => {
  it('creates a collection and a request with their rename fields, and renames', async () => {
    const app = await startApp();
    const shop = await app.seed.project({ name: 'Shop' });
    const page = await app.open();
    await page.getByText('No collections yet').waitFor();
    await page.getByRole('button', { name: 'New collection' }).click();
    const field = page.getByRole('textbox', { name: 'Name' });
    await poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);
    await field.fill('Billing');
    await field.press('Enter');
    await row(page, 'Billing').waitFor();

    await menu(row(page, 'Billing'), 'New request');
    await poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);
    await field.fill('  Invoices  ');
    await field.press('Enter');
    // It opened as a tab, which follows the new name.
    await page.getByRole('tab', { name: /Invoices/ }).waitFor();
    await poll(async () => [...(await app.read.requests(shop.id)).keys()]).toEqual(['Invoices']);

    // Blank or unchanged names change nothing; Escape cancels.
    await row(page, 'GET Invoices').focus();
    await page.keyboard.press('F2');
    await field.fill('   ');
    await field.press('Enter');
    await page.keyboard.press('F2');
    await field.fill('Other');
    await field.press('Escape');
    await row(page, 'GET Invoices').waitFor();
    expect([...(await app.read.requests(shop.id)).keys()]).toEqual(['Invoices']);
    // The tab strip (its close buttons sit inside the tabs) is left out.
    expect(await seriousViolations(page, undefined, ['[role="tablist"]'])).toEqual([]);
  });

  it('duplicates right after the original and deletes with the count of what goes with it', async () => {
    const app = await startApp();
    const s = await seeded(app);
    const page = await app.open();
    await menu(row(page, 'Users'), 'Duplicate');
    await page.getByRole('status').getByText('Duplicated Users').waitFor();
    await poll(() => names(page)).toEqual(['API', 'Users', 'List users', 'Create user', 'Users copy', 'Health', 'Admin', 'Login']);
    const copy = (await app.read.nodes(s.shop.id)).find((n) => n.name === 'Users copy')!;
    expect(copy.sort).toBe(s.users.sort + 0.5);
    expect((await app.read.nodes(s.shop.id)).filter((n) => n.parentId === copy.id).map((n) => n.name).sort()).toEqual([
      'Create user',
      'List users',
    ]);

    await page.getByRole('treeitem', { name: 'List users', exact: false }).first().dblclick();
    await page.getByRole('tab', { name: /List users/ }).waitFor();
    await row(page, 'API').focus();
    await page.keyboard.press('Delete');
    const question = page.getByRole('dialog', { name: 'Delete API?' });
    await question.getByText('This also deletes 7 items inside it.').waitFor();
    await question.getByRole('button', { name: 'Delete' }).click();
    await poll(async () => (await app.read.nodes(s.shop.id)).map((n) => n.name).sort()).toEqual(['Admin', 'Login']);
    // The clean tab of a deleted request closes.
    await poll(() => page.getByRole('tab').count()).toBe(0);

    await menu(row(page, 'POST Login'), 'Delete');
    await page.getByRole('dialog', { name: 'Delete Login?' }).getByText("This can't be undone.").waitFor();
    await page.getByRole('dialog', { name: 'Delete Login?' }).getByRole('button', { name: 'Cancel' }).click();
    expect((await app.read.nodes(s.shop.id)).length).toBe(2);
  });

  it('opens the runner and the docs on a folder; the settings and cURL entries work', async () => {
    const app = await startApp();
    await seeded(app);
    const page = await app.open();
    await row(page, 'Users').click({ button: 'right' });
    expect(await page.getByRole('menuitem', { name: 'Folder settings…' }).getAttribute('aria-disabled')).toBeNull();
    await page.getByRole('menuitem', { name: 'Run folder' }).click();
    await page.getByRole('heading', { name: 'Runner' }).waitFor();
    expect(await page.locator('.runner-target-name').textContent()).toBe('Users');
    expect(await seriousViolations(page, '.runner-page')).toEqual([]);
    const views = page.getByRole('navigation', { name: 'Views' });
    await views.getByRole('button', { name: 'Collections' }).click();
    await row(page, 'Users').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'View docs' }).click();
    await page.getByRole('heading', { name: 'API docs' }).waitFor();
    await page.locator('.docs-row.is-selected').getByText('Users').waitFor();
    expect(await seriousViolations(page, '.docs-view')).toEqual([]);
    await views.getByRole('button', { name: 'Collections' }).click();
    await menu(row(page, 'GET Health'), 'Copy as cURL');
    await page.getByRole('status').getByText('Copied as cURL').waitFor();
    expect(app.host.clipboard).toContain('https://shop.test/health');
  });
});

describe('drag and drop', () => {
  it.each([
    ['a request onto the middle of a folder goes last into it and opens it', 'POST Login', 'Users', 0.5, 'users', ['List users', 'Create user', 'Login']],
    ['a request onto the middle of a request goes after it', 'POST Login', 'GET List users', 0.5, 'users', ['List users', 'Login', 'Create user']],
    ['a collection onto the lower part of another goes after it', 'Admin', 'API', 0.9, null, ['API', 'Admin']],
    ['a collection onto the top of another goes before it', 'Admin', 'API', 0.1, null, ['Admin', 'API']],
  ] as const)('%s', async (_what, from, to, fraction, parentKey, order) => {
    const app = await startApp();
    const s = await seeded(app);
    const page = await app.open();
    if (from === 'POST Login' && to === 'Users') await row(page, 'Users').click(); // closed first
    await drag(page, row(page, from), row(page, to), fraction);
    const parentId = parentKey === null ? null : s.users.id;
    await poll(async () => {
      const nodes = (await app.read.nodes(s.shop.id)).filter((n) => n.parentId === parentId).sort((a, b) => a.sort - b.sort);
      return nodes.map((n) => n.name);
    }).toEqual(order);
    const nodes = (await app.read.nodes(s.shop.id)).filter((n) => n.parentId === parentId);
    expect(nodes.map((n) => n.sort).sort()).toEqual(order.map((_, i) => i));
    if (to === 'Users') await poll(() => row(page, 'Users').getAttribute('aria-expanded')).toBe('true');
  });

  it('refuses a folder onto its own request and a request onto the edge of a collection', async () => {
    const app = await startApp();
    const s = await seeded(app);
    const page = await app.open();
    const before = JSON.stringify((await app.read.nodes(s.shop.id)).map((n) => [n.id, n.parentId, n.sort]).sort());
    await drag(page, row(page, 'Users'), row(page, 'GET List users'), 0.5);
    await drag(page, row(page, 'GET Health'), row(page, 'Admin'), 0.1);
    await drag(page, row(page, 'Users'), row(page, 'Admin'), 0.9);
    await page.waitForTimeout(500);
    expect(JSON.stringify((await app.read.nodes(s.shop.id)).map((n) => [n.id, n.parentId, n.sort]).sort())).toBe(before);
  });
});

describe('keyboard, filter, favourites and expansion', () => {
  it('walks and opens rows from the keyboard, and keeps the expansion per project', async () => {
    const app = await startApp();
    const s = await seeded(app, false);
    const other = await app.seed.project({ name: 'Other' });
    await app.seed.collection(other.id, { name: 'Elsewhere' });
    await app.seed.kv('lastProject', s.shop.id);
    const page = await app.open();
    const tree = page.getByRole('tree', { name: 'Collections' });
    await tree.focus();
    await page.keyboard.press('ArrowDown');
    await poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('API');
    await page.keyboard.press('ArrowRight');
    await poll(() => names(page)).toEqual(['API', 'Users', 'Health', 'Admin']);
    // On an open collection ArrowRight moves on; Enter opens a folder.
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    await poll(() => names(page)).toEqual(['API', 'Users', 'List users', 'Create user', 'Health', 'Admin']);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.getByRole('tab', { name: /List users/ }).waitFor();
    await page.keyboard.press('ArrowLeft');
    await poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('Users');
    await page.keyboard.press('ArrowLeft');
    await poll(() => names(page)).toEqual(['API', 'Users', 'Health', 'Admin']);
    await poll(() => app.read.kv(`tree:${s.shop.id}`)).toEqual({ expanded: { [s.api.id]: true, [s.users.id]: false }, favorites: [] });

    // Another project starts from its own state; coming back restores this one.
    await page.getByRole('button', { name: 'Switch project' }).click();
    await page.getByRole('menuitem', { name: 'Other' }).click();
    await poll(() => names(page)).toEqual(['Elsewhere']);
    await page.getByRole('button', { name: 'Switch project' }).click();
    await page.getByRole('menuitem', { name: 'Shop' }).click();
    await poll(() => names(page)).toEqual(['API', 'Users', 'Health', 'Admin']);
  });

  it('filters by a method word with every branch open, then returns to the stored expansion', async () => {
    const app = await startApp();
    const s = await seeded(app, false);
    const page = await app.open();
    const filter = page.getByRole('textbox', { name: 'Filter requests' });
    await filter.fill('post');
    await poll(() => names(page)).toEqual(['API', 'Users', 'Create user', 'Admin', 'Login']);
    await filter.fill('nothing like it');
    await page.getByText('No requests match “nothing like it”.').waitFor();
    await filter.press('Escape');
    await poll(() => names(page)).toEqual(['API', 'Admin']);
    expect(await app.read.kv(`tree:${s.shop.id}`)).toEqual({ expanded: {}, favorites: [] });
  });

  it('lists favourites, ignores tree keys typed on them, and follows the active tab', async () => {
    const app = await startApp();
    const s = await seeded(app, false);
    await app.seed.kv(`tree:${s.shop.id}`, { expanded: {}, favorites: [s.login.id, 'gone'] });
    const page = await app.open();
    const favorites = page.getByRole('region', { name: 'Favorites' });
    // A row has the keyboard (and API opens), then a favourite takes the focus.
    await row(page, 'API').click();
    await favorites.getByRole('button', { name: /Login/ }).focus();
    // Delete on a favourite is not the tree's delete.
    await page.keyboard.press('Delete');
    await page.waitForTimeout(300);
    expect(await page.getByRole('dialog').count()).toBe(0);
    await page.keyboard.press('Enter');
    await page.getByRole('tab', { name: /Login/ }).waitFor();
    // Following the active tab opened its collection.
    await poll(() => row(page, 'Admin').getAttribute('aria-expanded')).toBe('true');
    expect(await row(page, 'POST Login').getAttribute('aria-selected')).toBe('true');

    await menu(row(page, 'POST Login'), 'Remove from favorites');
    await poll(() => favorites.count()).toBe(0);
    await poll(async () => (await app.read.kv<{ favorites: string[] }>(`tree:${s.shop.id}`))?.favorites).toEqual(['gone']);
    await menu(row(page, 'POST Login'), 'Add to favorites');
    await row(page, 'POST Login').getByRole('img', { name: 'Favorite' }).waitFor();
  });
});
