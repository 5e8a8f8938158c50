// A response body of millions of characters in the viewer for long texts,
// through the real engine: keyboard scrolling, find, copying, unwrapped and
// wrapped rows, and accessibility.
import { describe, expect, it } from 'vitest';
import type { Locator } from 'playwright-core';
import { startApp, type App } from '../harness';
import { seriousViolations } from '../support/axe';
import { openRequest, responsePane, send, startBodyServer } from './editorSupport';

const POLL = { timeout: 60_000 };
const SIZE = 2_000_000;

const rowTexts = (view: Locator) => view.locator('.big-text').allTextContents();
const lineNumbers = (view: Locator) => view.locator('.big-ln').allTextContents();

async function clipboard(app: App): Promise<string> {
  return app.page.evaluate(() => navigator.clipboard.readText());
}

async function sendFor(app: App, url: string): Promise<Locator> {
  await openRequest(app, { url });
  await app.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await send(app);
  const pane = responsePane(app);
  const body = pane.getByRole('textbox', { name: 'Response body', exact: true });
  await body.waitFor(POLL);
  await expect.poll(() => pane.locator('.big-view[aria-busy]').count(), POLL).toBe(0);
  return body;
}

describe('large body viewer', () => {
  it('scrolls, finds and copies from the keyboard', { timeout: 180_000 }, async () => {
    const server = await startBodyServer();
    const app = await startApp();
    const served = await (await fetch(`${server.url}/json?bytes=${SIZE}&indent=0`)).text();
    const formatted = JSON.stringify(JSON.parse(served), null, 2);
    const lines = formatted.split('\n');
    const body = await sendFor(app, `${server.url}/json?bytes=${SIZE}&indent=0`);
    const page = app.page;

    expect((await rowTexts(body)).slice(0, 3)).toEqual(lines.slice(0, 3));
    expect(await body.locator('.big-property').first().textContent()).toBe('"id"');
    await body.focus();
    await page.keyboard.press('Control+End');
    await expect.poll(async () => (await rowTexts(body)).at(-1)).toBe(']');
    expect((await lineNumbers(body)).at(-1)).toBe(String(lines.length));
    await page.keyboard.press('Control+Home');
    await expect.poll(async () => (await lineNumbers(body))[0]).toBe('1');
    await page.keyboard.press('PageDown');
    await expect.poll(async () => Number((await lineNumbers(body))[0])).toBeGreaterThan(10);
    const afterPage = Number((await lineNumbers(body))[0]);
    await page.keyboard.press('ArrowDown');
    await expect.poll(async () => Number((await lineNumbers(body))[0])).toBe(afterPage + 1);
    await page.keyboard.press('Home');
    await expect.poll(async () => (await lineNumbers(body))[0]).toBe('1');

    // Find: case-insensitive, next and previous, a capped count.
    await page.keyboard.press('Control+f');
    const find = page.getByRole('searchbox', { name: 'Find' });
    await expect.poll(() => find.evaluate((el) => el === document.activeElement)).toBe(true);
    await find.fill('ITEM 1234');
    const count = page.locator('.big-find-count');
    await expect.poll(() => count.textContent(), POLL).toBe('1 of 11');
    await expect.poll(() => body.locator('.big-current').textContent()).toBe('item 1234');
    await find.press('Enter');
    await expect.poll(() => count.textContent()).toBe('2 of 11');
    await expect.poll(() => body.locator('.big-current').textContent()).toBe('item 1234');
    expect(await body.locator('.big-row:has(.big-current) .big-text').textContent()).toContain('"item 12340"');
    await find.press('Shift+Enter');
    await expect.poll(() => count.textContent()).toBe('1 of 11');
    expect(await seriousViolations(page, 'section[aria-label="Response"]')).toEqual([]);
    await find.fill('alpha');
    await expect.poll(() => count.textContent(), POLL).toMatch(/^[1-9][0-9,]* of 10,000\+$/);
    await find.press('Escape');
    await expect.poll(() => body.evaluate((el) => el === document.activeElement)).toBe(true);

    // Copy: a selection over drawn rows gives the text with its line breaks; Ctrl+A copies everything.
    await page.keyboard.press('Control+Home');
    await expect.poll(async () => (await lineNumbers(body))[0]).toBe('1');
    await body.evaluate((el) => {
      const texts = el.querySelectorAll('.big-text');
      const end = texts[3]!.firstChild!.firstChild!;
      const range = document.createRange();
      range.setStart(texts[1]!, 0);
      range.setEnd(end, 3);
      getSelection()!.removeAllRanges();
      getSelection()!.addRange(range);
    });
    await page.keyboard.press('Control+c');
    const start = lines[0]!.length + 1;
    await expect
      .poll(() => clipboard(app), POLL)
      .toBe(formatted.slice(start, start + lines[1]!.length + 1 + lines[2]!.length + 1 + 3));
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Control+c');
    await expect.poll(async () => (await clipboard(app)) === formatted, POLL).toBe(true);
  });

  it('cuts a one-line body into rows, unwrapped and wrapped, drawing only those in view', { timeout: 180_000 }, async () => {
    const server = await startBodyServer();
    const app = await startApp();
    const served = await (await fetch(`${server.url}/json?bytes=${SIZE}&indent=0`)).text();
    await sendFor(app, `${server.url}/json?bytes=${SIZE}&indent=0`);
    const pane = responsePane(app);
    await pane.getByRole('radio', { name: 'Raw' }).click();
    const raw = pane.getByRole('textbox', { name: 'Raw response body', exact: true });
    await expect.poll(async () => (await rowTexts(raw))[0]).toBe(served.slice(0, 1000));
    expect(await lineNumbers(raw).then((n) => n.slice(0, 2))).toEqual(['1', '']);
    const drawnChars = async () => (await rowTexts(raw)).join('').length;
    expect(await drawnChars()).toBeLessThan(100_000);
    await raw.focus();
    await app.page.keyboard.press('Control+End');
    await expect.poll(async () => (await rowTexts(raw)).at(-1)).toBe(served.slice(Math.floor((served.length - 1) / 1000) * 1000));

    await pane.getByRole('button', { name: 'Wrap lines' }).click();
    await raw.focus();
    await app.page.keyboard.press('Control+Home');
    const wrapped = await rowTexts(raw);
    expect(wrapped[0]!.length).toBeLessThan(1000);
    expect(wrapped.slice(0, 3).join('')).toBe(served.slice(0, wrapped.slice(0, 3).join('').length));
    const width = await raw.evaluate((el) => [el.scrollWidth, el.clientWidth]);
    expect(width[0]).toBe(width[1]);
    expect(await seriousViolations(app.page, 'section[aria-label="Response"]')).toEqual([]);
  });
});
