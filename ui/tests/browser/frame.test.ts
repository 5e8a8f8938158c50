// The application frame against the real engine: the start screens, the
// title bar's project and environment menus, the status bar, the view rail
// and the global shortcuts, the tab strip's overflow and "Close others", and
// the request area waiting for the stored tabs.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openApp, startApp, type App } from '../harness';
import { seriousViolations } from '../support/axe';

const poll = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 15_000, interval: 50 });

/** The strip of open requests (the request and response sections are tab lists too). */
const openTabs = (page: Page) => page.getByRole('tablist', { name: 'Open requests' });

function prefs(page: Page): Promise<Record<string, unknown>> {
  return page.evaluate(() => JSON.parse(localStorage.getItem('velkin:prefs') ?? '{}'));
}

async function projectMenu(page: Page, item: string): Promise<void> {
  await page.getByRole('button', { name: 'Switch project' }).click();
  await page.getByRole('menuitem', { name: item }).click();
}

/** A project with a collection "API" of three requests, opened on its tabs. */
async function shopWithRequests(app: App) {
  const shop = await app.seed.project({ name: 'Shop' });
  const api = await app.seed.collection(shop.id, { name: 'API' });
  const requests = [];
  for (const name of ['List orders', 'Create order', 'Refund']) {
    requests.push(await app.seed.request(api, { url: `https://shop.test/${name.split(' ')[0]!.toLowerCase()}` }, { name }));
  }
  await app.seed.kv(`tree:${shop.id}`, { expanded: { [api.id]: true }, favorites: [] });
  return { shop, api, requests };
}

describe('without a project', () => {
  it('shows the welcome screen with the rail and shortcuts off, and starts an empty project', async () => {
    const app = await openApp();
    const page = app.page;
    await page.getByRole('heading', { name: 'Velkin' }).waitFor();
    await page.getByText('Send requests. Get answers.').waitFor();
    const rail = page.getByRole('navigation', { name: 'Views' }).getByRole('button');
    expect(await rail.count()).toBe(11);
    for (const button of await rail.all()) expect(await button.isDisabled()).toBe(true);
    // Shortcuts do nothing; the search button still opens the palette.
    await page.keyboard.press('Control+k');
    await page.keyboard.press('Control+n');
    await page.waitForTimeout(200);
    expect(await page.getByRole('dialog').count()).toBe(0);
    await page.getByRole('button', { name: 'Search and commands' }).click();
    await page.getByPlaceholder('Search requests, environments, projects and commands').waitFor();
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: /Start an empty project/ }).click();
    const ask = page.getByRole('dialog', { name: 'New project' });
    await ask.getByPlaceholder('Project name').fill('  Shop  ');
    await ask.getByRole('button', { name: 'Create project' }).click();
    await page.getByRole('button', { name: 'Switch project' }).getByText('Shop').waitFor();
    const [project] = await app.read.projects();
    expect(project!.name).toBe('Shop');
    expect((await app.read.environments(project!.id)).map((e) => [e.name, e.kind])).toEqual([
      ['Development', 'development'],
      ['Production', 'production'],
    ]);
    expect(await page.getByRole('navigation', { name: 'Views' }).getByRole('button', { name: 'History' }).isEnabled()).toBe(true);
  });
});

describe('the title bar and the status bar', () => {
  it('renames, duplicates and deletes the project through its menu, with its questions', async () => {
    const app = await startApp();
    await app.seed.project({ name: 'Shop' });
    const page = await app.open();
    await projectMenu(page, 'Rename project…');
    const rename = page.getByRole('dialog', { name: 'Rename project' });
    await poll(() => rename.getByRole('textbox').inputValue()).toBe('Shop');
    await rename.getByRole('textbox').fill('Store');
    await rename.getByRole('button', { name: 'Rename' }).click();
    await poll(async () => (await app.read.projects()).map((p) => p.name)).toEqual(['Store']);

    await projectMenu(page, 'Duplicate project');
    await page.getByRole('status').getByText('Duplicated Store').waitFor();
    await poll(async () => (await app.read.projects()).map((p) => p.name).sort()).toEqual(['Store', 'Store copy']);
    await page.getByRole('button', { name: 'Switch project' }).getByText('Store copy').waitFor();

    await projectMenu(page, 'Delete project…');
    const question = page.getByRole('dialog', { name: 'Delete Store copy?' });
    await question
      .getByText("Its collections, environments, secrets, cookies and history are removed from this computer. This can't be undone.")
      .waitFor();
    await question.getByRole('button', { name: 'Delete project' }).click();
    await poll(async () => (await app.read.projects()).map((p) => p.name)).toEqual(['Store']);
    await page.getByRole('button', { name: 'Switch project' }).getByText('Store').waitFor();
  });

  it('switches environments with their kind chips and shows where the active request goes', async () => {
    const app = await startApp();
    const shop = await app.seed.project({ name: 'Shop' });
    const prod = await app.seed.environment(shop.id, { name: 'Production EU', kind: 'production', variables: [] });
    const eu = await app.seed.environment(shop.id, {
      name: 'EU',
      kind: 'staging',
      variables: [{ key: 'base_url', value: 'https://eu.shop.test:8443', enabled: true }],
    });
    const api = await app.seed.collection(shop.id, { name: 'API' });
    const users = await app.seed.request(api, { url: '{{base_url}}/users' }, { name: 'Users' });
    await app.seed.kv(`tabs:${shop.id}`, {
      tabs: [{ id: 't1', nodeId: users.id, name: 'Users', doc: users.data, saved: JSON.stringify(users.data) }],
      activeId: 't1',
      recent: [],
    });
    const page = await app.open();
    const env = page.getByRole('button', { name: 'Switch environment' });
    const status = page.getByRole('contentinfo');
    // The first environment that is not production is active.
    await env.getByText('EU', { exact: true }).waitFor();
    await env.getByText('Staging').waitFor();
    await status.getByText('eu.shop.test:8443').waitFor();
    await status.getByText('Staging').waitFor();
    await status.getByText('Memory').waitFor();
    await status.getByText('Velkin 0.1.5').waitFor();

    await env.click();
    await page.getByRole('menuitem', { name: 'Production EU' }).click();
    await env.getByText('Production EU').waitFor();
    expect(await env.getByText('Production', { exact: true }).count()).toBe(0);
    // The key came over from EU without its value.
    await status.getByText('{{base_url}} is empty').waitFor();
    await poll(() => app.read.kv(`lastEnv:${shop.id}`)).toBe(prod.id);
    expect(prod.id).not.toBe(eu.id);

    await env.click();
    await page.getByRole('menuitem', { name: 'No environment' }).click();
    await env.getByText('No environment').waitFor();
    await status.getByText('{{base_url}} not set').waitFor();
    // The tab strip (its close buttons sit inside the tabs) is left out.
    expect(await seriousViolations(page, undefined, ['[role="tablist"]'])).toEqual([]);
  });

  it('switches the theme with the button and states what it does', async () => {
    const app = await openApp({ colorScheme: 'light' });
    const page = app.page;
    await page.getByRole('button', { name: 'Theme: system (switch to dark)' }).click();
    await poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');
    await page.getByRole('button', { name: 'Theme: dark (switch to light)' }).click();
    await poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
    expect((await prefs(page)).theme).toBe('light');
  });
});

describe('the rail, the split and the shortcuts', () => {
  it('navigates by rail and keys, with Shift and comma taken by the physical key', async () => {
    const app = await startApp();
    await shopWithRequests(app);
    const page = await app.open();
    await page.getByRole('tree', { name: 'Collections' }).waitFor();
    await page.keyboard.press('Control+2');
    await page.getByRole('heading', { name: 'History' }).waitFor();
    expect((await prefs(page)).view).toBe('history');
    await page.getByRole('navigation', { name: 'Views' }).getByRole('button', { name: 'Collections' }).click();
    await page.getByRole('tree', { name: 'Collections' }).waitFor();
    // Shift turns "," into "<": the key is still found.
    await page.keyboard.press('Control+Shift+Comma');
    await poll(async () => (await prefs(page)).view).toBe('settings');
    await page.keyboard.press('Control+Shift+KeyG');
    await poll(async () => (await prefs(page)).view).toBe('changes');
    await page.keyboard.press('Control+1');
    await poll(async () => (await prefs(page)).view).toBe('requests');
    await page.keyboard.press('Control+Shift+KeyL');
    await poll(async () => (await prefs(page)).split).toBe('horizontal');
  });

  it('collapses the sidebar and brings it back between 200 px and 45 % of the width', async () => {
    const app = await startApp();
    await shopWithRequests(app);
    const page = await app.open();
    const sidebar = page.locator('[data-panel-id="sidebar"]');
    await sidebar.waitFor();
    await page.keyboard.press('Control+b');
    await poll(() => sidebar.count()).toBe(0);
    expect(await page.locator('[data-panel-resize-handle-id][data-panel-group-id="main"]').count()).toBe(0);
    await page.getByRole('button', { name: 'Show sidebar' }).click();
    await sidebar.waitFor();
    const width = (await sidebar.boundingBox())!.width;
    const group = (await page.locator('.frame-main').boundingBox())!.width;
    expect(width).toBeGreaterThanOrEqual(199);
    expect(width).toBeLessThanOrEqual(group * 0.45 + 1);
  });

  it('walks, saves, undoes and closes tabs from the keyboard', async () => {
    const app = await startApp();
    const { requests } = await shopWithRequests(app);
    const page = await app.open();
    for (const name of ['List orders', 'Create order', 'Refund']) {
      await page.getByRole('treeitem', { name: new RegExp(name) }).click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Open', exact: true }).click();
    }
    const selected = () => openTabs(page).getByRole('tab', { selected: true }).innerText();
    await poll(selected).toContain('Refund');
    await page.getByRole('tree', { name: 'Collections' }).focus();
    await page.keyboard.press('Control+Alt+ArrowRight');
    await poll(selected).toContain('List orders');
    await page.keyboard.press('Control+Alt+ArrowLeft');
    await poll(selected).toContain('Refund');

    // Ctrl+L reaches the URL; Ctrl+Z there is the field's own.
    await page.keyboard.press('Control+l');
    await poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('URL');
    await page.keyboard.type('/all');
    await page.waitForTimeout(400);
    const url = page.getByLabel('URL');
    await page.keyboard.press('Control+z');
    await poll(() => url.inputValue()).toBe('https://shop.test/refund');
    await page.waitForTimeout(400);
    // Outside a text field Ctrl+Z undoes the tab's last change: the field's undo itself.
    await page.getByRole('tree', { name: 'Collections' }).focus();
    await page.keyboard.press('Control+z');
    await poll(() => url.inputValue()).toBe('https://shop.test/refund/all');
    await page.keyboard.press('Control+Shift+KeyZ');
    await poll(() => url.inputValue()).toBe('https://shop.test/refund');
    await url.fill('https://shop.test/refund/saved');
    await page.keyboard.press('Control+s');
    await poll(async () => (await app.read.requests(requests[0]!.projectId)).get('Refund')?.data.url).toBe(
      'https://shop.test/refund/saved',
    );

    await url.fill('https://shop.test/changed');
    await page.keyboard.press('Control+w');
    const question = page.getByRole('dialog', { name: 'Close Refund without saving?' });
    await question.getByRole('button', { name: 'Discard changes' }).click();
    await poll(() => openTabs(page).getByRole('tab').count()).toBe(2);
  });
});

describe('tabs at start and in numbers', () => {
  it('shows no empty request area before the stored tabs arrive, keeps the active tab in sight, and says how many are out of view', async () => {
    const app = await startApp();
    const shop = await app.seed.project({ name: 'Shop' });
    const api = await app.seed.collection(shop.id, { name: 'API' });
    const tabs = [];
    for (let i = 0; i < 30; i++) {
      const r = await app.seed.request(api, { url: `https://shop.test/items/${i}` }, { name: `Item number ${i}` });
      tabs.push({ id: `t${i}`, nodeId: r.id, name: r.name, doc: r.data, saved: JSON.stringify(r.data) });
    }
    await app.seed.kv(`tabs:${shop.id}`, { tabs, activeId: 't29', recent: [] });
    await app.page.addInitScript(() => {
      const seen = () => {
        if (document.body?.textContent?.includes('No request open')) (window as unknown as { flashed: boolean }).flashed = true;
      };
      new MutationObserver(seen).observe(document, { childList: true, subtree: true, characterData: true });
    });
    const page = await app.open();
    const active = openTabs(page).getByRole('tab', { selected: true });
    await active.getByText('Item number 29').waitFor();
    expect(await page.evaluate(() => (window as unknown as { flashed?: boolean }).flashed ?? false)).toBe(false);
    const strip = (await page.getByRole('tablist', { name: 'Open requests' }).boundingBox())!;
    const tab = (await active.boundingBox())!;
    expect(tab.x).toBeGreaterThanOrEqual(strip.x - 1);
    expect(tab.x + tab.width).toBeLessThanOrEqual(strip.x + strip.width + 1);
    await page.getByRole('note').getByText(/^\d+ more tabs$/).waitFor();
  });

  it('asks once before "Close others" discards edited tabs, and closes nothing on cancel', async () => {
    const app = await startApp();
    await shopWithRequests(app);
    const page = await app.open();
    for (const name of ['List orders', 'Create order', 'Refund']) {
      await page.getByRole('treeitem', { name: new RegExp(name) }).dblclick();
      await page.getByLabel('URL').fill(`https://shop.test/edited/${name.length}`);
    }
    await openTabs(page).getByRole('tab', { name: /Create order/ }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Close others' }).click();
    const question = page.getByRole('dialog', { name: 'Close 2 tabs without saving?' });
    await question.getByText('Your unsaved changes to 2 requests will be lost.').waitFor();
    await question.getByRole('button', { name: 'Cancel' }).click();
    expect(await openTabs(page).getByRole('tab').count()).toBe(3);
    await openTabs(page).getByRole('tab', { name: /Create order/ }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Close others' }).click();
    await page.getByRole('dialog', { name: 'Close 2 tabs without saving?' }).getByRole('button', { name: 'Discard changes' }).click();
    await poll(() => openTabs(page).getByRole('tab').count()).toBe(1);
  });
});
