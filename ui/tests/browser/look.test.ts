import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchChromium } from '../harness';

const baseURL = inject('baseURL');
let browser: Browser;
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  browser = await launchChromium();
  context = await browser.newContext();
  page = await context.newPage();
  await page.goto(`${baseURL}/index.html`);
  await page.getByText('Velkin needs its desktop backend').waitFor();
});

afterAll(async () => {
  await browser?.close();
});

const DARK = { bg: '#14171e', accent: '#7088ff', scheme: 'dark', body: 'rgb(20, 23, 30)' };
const LIGHT = { bg: '#fbfbfc', accent: '#3355f0', scheme: 'light', body: 'rgb(251, 251, 252)' };

async function look() {
  return page.evaluate(() => {
    const root = getComputedStyle(document.documentElement);
    return {
      bg: root.getPropertyValue('--bg').trim(),
      accent: root.getPropertyValue('--accent').trim(),
      scheme: root.colorScheme,
      body: getComputedStyle(document.body).backgroundColor,
    };
  });
}

async function setTheme(theme: string | null) {
  await page.evaluate((t) => {
    if (t === null) document.documentElement.removeAttribute('data-theme');
    else document.documentElement.setAttribute('data-theme', t);
  }, theme);
}

describe('themes', () => {
  it.each([
    ['no choice, light system', null, 'light', LIGHT],
    ['no choice, dark system', null, 'dark', DARK],
    ['dark chosen, light system', 'dark', 'light', DARK],
    ['light chosen, dark system', 'light', 'dark', LIGHT],
    ['light chosen, light system', 'light', 'light', LIGHT],
  ] as const)('%s', async (_label, theme, system, expected) => {
    await setTheme(theme);
    await page.emulateMedia({ colorScheme: system });
    expect(await look()).toEqual(expected);
  });

  it('follows a change of the system setting at once', async () => {
    await setTheme(null);
    await page.emulateMedia({ colorScheme: 'light' });
    expect((await look()).bg).toBe(LIGHT.bg);
    await page.emulateMedia({ colorScheme: 'dark' });
    expect((await look()).bg).toBe(DARK.bg);
  });
});

describe('base styles', () => {
  it('selects text only in inputs and selectable elements', async () => {
    const select = await page.evaluate(() => {
      const host = document.createElement('div');
      host.innerHTML = '<label>Name</label><input value="x"><div class="selectable"><span>s</span></div><textarea></textarea>';
      document.body.append(host);
      const q = (s: string) => getComputedStyle(host.querySelector(s)!).userSelect;
      const out = { label: q('label'), input: q('input'), inner: q('.selectable span'), area: q('textarea') };
      host.remove();
      return out;
    });
    expect(select).toEqual({ label: 'none', input: 'text', inner: 'text', area: 'text' });
  });

  it('shows the focus ring for the keyboard and not for the mouse', async () => {
    await page.evaluate(() => {
      const before = document.createElement('input');
      before.id = 'before';
      const b = document.createElement('button');
      b.id = 'probe';
      b.textContent = 'Probe';
      document.body.prepend(before, b);
    });
    const outline = () => page.evaluate(() => getComputedStyle(document.getElementById('probe')!).outlineStyle);
    await page.click('#probe');
    expect(await outline()).toBe('none');
    await page.click('#before');
    await page.keyboard.press('Tab');
    await expect(page.evaluate(() => document.activeElement?.id)).resolves.toBe('probe');
    expect(await outline()).toBe('solid');
    await page.evaluate(() => ['probe', 'before'].forEach((id) => document.getElementById(id)!.remove()));
  });

  it('stills animations when reduced motion is asked for', async () => {
    const timing = () =>
      page.evaluate(() => {
        const d = document.createElement('div');
        d.style.animation = 'spin 0.7s linear infinite';
        document.body.append(d);
        const s = getComputedStyle(d);
        const out = { duration: s.animationDuration, count: s.animationIterationCount };
        d.remove();
        return out;
      });
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    expect(await timing()).toEqual({ duration: '0.7s', count: 'infinite' });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    expect(await timing()).toEqual({ duration: '1e-05s', count: '1' });
  });
});

describe('monospace font', () => {
  it('loads IBM Plex Mono from the subset that covers the text', async () => {
    const fonts: string[] = [];
    page.on('response', (r) => {
      if (r.url().includes('/assets/ibm-plex-mono-') && r.ok()) fonts.push(new URL(r.url()).pathname);
    });
    const loaded = await page.evaluate(async () => {
      const el = document.createElement('code');
      el.textContent = 'Привет Tiếng';
      document.body.append(el);
      const faces = await document.fonts.load('600 13px "IBM Plex Mono"', 'Привет Tiếng');
      return {
        family: getComputedStyle(el).fontFamily,
        faces: faces.map((f) => `${f.family}|${f.weight}|${f.status}`),
      };
    });
    expect(loaded.family).toMatch(/^"IBM Plex Mono"/);
    expect(loaded.faces.length).toBeGreaterThan(0);
    expect(loaded.faces.every((f) => f.startsWith('IBM Plex Mono|600|loaded'))).toBe(true);
    expect(fonts).toEqual(
      expect.arrayContaining([
        expect.stringMatching(/^\/assets\/ibm-plex-mono-cyrillic-600-normal-.{8}\.woff2$/),
        expect.stringMatching(/^\/assets\/ibm-plex-mono-vietnamese-600-normal-.{8}\.woff2$/),
      ]),
    );
    // Subsets without a character of the text stay unfetched.
    expect(fonts.filter((f) => /-(cyrillic-ext|latin-ext)-600-/.test(f))).toEqual([]);
  });
});
