// The command palette against the real engine: its modes, recent requests,
// finding requests by URL and folder path, switching projects and
// environments, the commands, and what it does without a project.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { defaultRequestData, newId } from '../../shell/documents';
import { openApp, startApp, type App } from '../harness';
import { seriousViolations } from '../support/axe';

const poll = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 15_000, interval: 50 });
const ALL = 'Search requests, environments, projects and commands';

/** The page once the project is open (the shortcuts work from then on). */
async function ready(app: App): Promise<Page> {
  const page = await app.open();
  await page.getByRole('button', { name: 'Switch project: Pay' }).waitFor();
  return page;
}

async function seeded(app: App) {
  const pay = await app.seed.project({ name: 'Pay' });
  await app.seed.project({ name: 'Shop' });
  await app.seed.project({ name: 'Support' });
  await app.seed.kv('lastProject', pay.id);
  await app.seed.environment(pay.id, { name: 'Zulu', kind: 'staging' });
  const billing = await app.seed.collection(pay.id, { name: 'Billing' });
  const invoices = await app.seed.folder(billing, { name: 'Invoices' });
  const requests = [];
  for (let i = 1; i <= 8; i++) {
    const parent = i <= 4 ? invoices : billing;
    requests.push(await app.seed.request(parent, { url: `https://pay.test/v1/thing${i}` }, { name: `Request ${i}` }));
  }
  // Eight recent ids, newest first; the second one is deleted below.
  await app.seed.kv(`tabs:${pay.id}`, { tabs: [], activeId: null, recent: requests.map((r) => r.id) });
  await app.rpc('nodes.delete', { id: requests[1]!.id });
  return { pay, billing, invoices, requests };
}

const groupItems = (page: Page, group: string) =>
  page.locator('[cmdk-group]').filter({ has: page.locator('[cmdk-group-heading]', { hasText: new RegExp(`^${group}$`) }) }).locator('[cmdk-item]');

describe('the palette', () => {
  it('lists recent requests and every group, finds by URL and folder path, and opens the chosen request', async () => {
    const app = await startApp();
    const s = await seeded(app);
    const page = await ready(app);
    await page.keyboard.press('Control+k');
    const input = page.getByPlaceholder(ALL);
    await input.waitFor();
    // The first six recent ids minus the deleted one.
    const texts = async (group: string) => (await groupItems(page, group).allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim());
    expect(await texts('Recent')).toEqual(['Request 1', 'Request 3', 'Request 4', 'Request 5', 'Request 6'].map((n) => `GET ${n}`));
    // The rows past the first screenful are drawn on the way to the end.
    await page.keyboard.press('End');
    await poll(() => texts('Switch project')).toEqual(['Shop', 'Support']);
    expect(await texts('Switch environment')).toEqual(['Zulu staging']);
    expect(await seriousViolations(page, '[role="dialog"]')).toEqual([]);

    await input.fill('v1/thing7');
    await poll(() => groupItems(page, 'Requests').first().innerText()).toContain('Request 7');
    expect(await groupItems(page, 'Recent').count()).toBe(0);
    await input.fill('Invoices');
    await poll(() => groupItems(page, 'Requests').count()).toBe(3);
    expect(await groupItems(page, 'Requests').first().innerText()).toContain('Billing / Invoices');
    // Escape keeps the query; choosing clears it.
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+k');
    expect(await input.inputValue()).toBe('Invoices');
    await input.fill('thing3');
    await page.keyboard.press('Enter');
    await page.getByRole('tab', { name: /Request 3/ }).waitFor();
    await page.keyboard.press('Control+k');
    expect(await input.inputValue()).toBe('');
    await page.keyboard.press('Escape');
    expect(s.requests.length).toBe(8);
  });

  it('draws a long list in parts and still reaches its end by End, wrapping and walking', async () => {
    const app = await startApp();
    const pay = await app.seed.project({ name: 'Pay' });
    await app.seed.kv('lastProject', pay.id);
    const billing = await app.seed.collection(pay.id, { name: 'Billing' });
    const names = Array.from({ length: 150 }, (_, i) => `Call ${String(i).padStart(3, '0')}`);
    await app.rpc('nodes.upsertMany', {
      nodes: names.map((name, i) => ({
        id: newId(),
        projectId: pay.id,
        parentId: billing.id,
        kind: 'request',
        name,
        sort: i,
        data: defaultRequestData({ url: `https://pay.test/v1/calls/${i}` }),
      })),
    });
    const page = await ready(app);
    await page.keyboard.press('Control+p');
    await page.getByPlaceholder('Go to request…').waitFor();
    const items = groupItems(page, 'Requests');
    const selected = () => page.locator('[cmdk-item][aria-selected="true"]').innerText();
    // Fewer rows than requests are drawn at first.
    await poll(() => items.count()).toBeGreaterThan(0);
    expect(await items.count()).toBeLessThan(names.length);
    expect(await selected()).toContain('Call 000');
    // End selects the last request, drawn for it.
    await page.keyboard.press('End');
    await poll(selected).toContain('Call 149');
    expect(await items.count()).toBe(names.length);
    // A new query starts from the top again; walking down draws more as it goes.
    await page.getByPlaceholder('Go to request…').fill('call');
    await poll(selected).toContain('Call 000');
    const first = await items.count();
    expect(first).toBeLessThan(names.length);
    for (let i = 0; i < first; i++) await page.keyboard.press('ArrowDown');
    await poll(selected).toContain(`Call ${String(first).padStart(3, '0')}`);
    expect(await items.count()).toBeGreaterThan(first);
    // Up from the first item wraps round to the last.
    await page.keyboard.press('Home');
    await poll(selected).toContain('Call 000');
    await page.keyboard.press('ArrowUp');
    await poll(selected).toContain('Call 149');
  });

  it('finds only requests with Ctrl+P, and says when nothing matches', async () => {
    const app = await startApp();
    await seeded(app);
    const page = await ready(app);
    await page.keyboard.press('Control+p');
    const input = page.getByPlaceholder('Go to request…');
    await input.fill('Zulu');
    await page.getByText('Nothing matches “Zulu”.').waitFor();
    await input.fill('');
    expect(await page.locator('[cmdk-group-heading]').allInnerTexts()).toEqual(['Recent', 'Requests']);
  });

  it('switches environment and project, and runs commands', async () => {
    const app = await startApp();
    await seeded(app);
    const page = await ready(app);
    await page.keyboard.press('Control+k');
    const input = page.getByPlaceholder(ALL);
    await input.fill('environment zulu');
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Switch environment' }).getByText('Zulu', { exact: true }).waitFor();
    await page.keyboard.press('Control+k');
    await input.fill('Use dark theme');
    await page.keyboard.press('Enter');
    await poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');
    await page.keyboard.press('Control+k');
    await input.fill('Show history');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'History' }).waitFor();
    // A command whose part is missing is listed but cannot be chosen.
    await page.keyboard.press('Control+k');
    await input.fill('Open API design');
    await groupItems(page, 'Commands').first().getByText('Open API design').waitFor();
    expect(await groupItems(page, 'Commands').first().getAttribute('aria-disabled')).toBe('true');
    await page.keyboard.press('Enter');
    expect(await input.isVisible()).toBe(true);
    await input.fill('project shop');
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Switch project' }).getByText('Shop').waitFor();
  });

  it('without a project leaves out the project commands, and "New request" does nothing', async () => {
    const app = await openApp();
    const page = app.page;
    await page.getByRole('button', { name: 'Search and commands' }).click();
    const input = page.getByPlaceholder(ALL);
    await input.waitFor();
    const labels = await groupItems(page, 'Commands').allInnerTexts();
    expect(labels.some((l) => l.startsWith('New request'))).toBe(true);
    expect(labels.some((l) => l.startsWith('Export OpenAPI contract'))).toBe(false);
    expect(labels.some((l) => l.startsWith('New change package'))).toBe(false);
    await input.fill('New request');
    await page.keyboard.press('Enter');
    await page.waitForTimeout(300);
    expect(await page.getByRole('tab').count()).toBe(0);
    await page.getByRole('button', { name: /Start an empty project/ }).waitFor();
  });
});
