// The page under its content security policy: injected markup runs no
// script, text is never evaluated, WebAssembly still compiles and the HTML
// preview's frame runs nothing. (That the interface needs nothing more is
// every harness test's business: Chromium reports each refusal as a console
// error, and the harness fails a test on any.)
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { newId } from '../../shell/documents';
import { canonicalJson } from '../../shell/tabs/canonical';
import { readPolicy } from '../../vite.config';
import { startApp, startHttpServer, type App } from '../harness';

const distDir = inject('distDir');

// Records every policy violation the page reports, from before its scripts run.
async function watchViolations(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const seen: string[] = [];
    Object.defineProperty(window, '__violations', { value: seen });
    document.addEventListener('securitypolicyviolation', (e) => seen.push(e.effectiveDirective));
  });
}

const violations = (page: Page) => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations);

// The interface on the real engine, its violations recorded.
async function openWatched(): Promise<App> {
  const app = await startApp();
  await watchViolations(app.page);
  await app.open();
  return app;
}

// Chromium reports each refusal on the console too.
const REFUSED = /Content Security Policy/;

describe('the built start page', () => {
  it('carries the policy as a meta tag before anything it loads', async () => {
    const html = await readFile(join(distDir, 'index.html'), 'utf8');
    const metas = [...html.matchAll(/<meta http-equiv="Content-Security-Policy" content="([^"]*)"/g)];
    expect(metas.map((m) => m[1])).toEqual([readPolicy()]);
    const at = html.indexOf(metas[0]![0]);
    expect(at).toBeLessThan(html.search(/<script|<link/));
  });
});

describe('injected content', () => {
  // Each probe injects its markup, waits until the page has dealt with it and
  // answers whether the injected script ran.
  it.each([
    [
      'an inline script element',
      'script-src-elem',
      async () => {
        const reported = new Promise((resolve) => document.addEventListener('securitypolicyviolation', resolve));
        const script = document.createElement('script');
        script.textContent = 'window.__ran = true;';
        document.body.append(script);
        await reported;
        return (window as unknown as { __ran?: boolean }).__ran === true;
      },
    ],
    [
      'an onerror attribute',
      'script-src-attr',
      async () => {
        const reported = new Promise((resolve) => document.addEventListener('securitypolicyviolation', resolve));
        const holder = document.createElement('div');
        const failed = new Promise((resolve) => holder.addEventListener('error', resolve, true));
        holder.innerHTML = '<img src="data:," onerror="window.__ran = true">';
        document.body.append(holder);
        await Promise.all([reported, failed]);
        return (window as unknown as { __ran?: boolean }).__ran === true;
      },
    ],
  ])('%s runs nothing and is reported', async (_what, directive, probe) => {
    const app = await openWatched();
    app.allowErrors(REFUSED);
    expect(await app.page.evaluate(probe)).toBe(false);
    expect(await violations(app.page)).toEqual([directive]);
  });

  it('text is never evaluated as code', async () => {
    const app = await openWatched();
    app.allowErrors(REFUSED);
    // Tried from a task of the page's own (code run by the test driver
    // itself may evaluate text).
    const outcomes = await app.page.evaluate(
      () =>
        new Promise((resolve) =>
          setTimeout(() => {
            const attempt = (run: () => unknown) => {
              try {
                return `ran: ${String(run())}`;
              } catch (e) {
                return (e as Error).name;
              }
            };
            resolve({
              eval: attempt(() => eval('1 + 1')),
              Function: attempt(() => new Function('return 1 + 1')()),
            });
          }),
        ),
    );
    expect(outcomes).toEqual({ eval: 'EvalError', Function: 'EvalError' });
  });
});

describe('the HTML preview', () => {
  // A frame with every sandbox restriction on, whose document is the preview's
  // style element and a body carrying script of its own, given in each way a
  // frame can take a document the page made.
  it.each(['srcdoc', 'blob', 'data'] as const)('shows the page and runs none of its script (%s)', async (how) => {
    const app = await openWatched();
    app.allowErrors(/Blocked script execution/);
    const page = app.page;
    const blocked = page.waitForEvent('console', (m) => m.text().includes('Blocked script execution'));
    const heard = await page.evaluate(async (how) => {
      const heard: unknown[] = [];
      window.addEventListener('message', (e) => heard.push(e.data));
      const doc =
        '<style>html{overscroll-behavior:none}</style>' +
        '<p id="shown">Hello from the server</p>' +
        '<script>parent.postMessage("script ran", "*")</script>' +
        `<img src="data:," onerror="parent.postMessage('handler ran', '*')">`;
      const frame = document.createElement('iframe');
      frame.setAttribute('sandbox', '');
      frame.title = 'HTML preview';
      frame.name = 'preview';
      if (how === 'srcdoc') frame.srcdoc = doc;
      else if (how === 'blob') frame.src = URL.createObjectURL(new Blob([doc], { type: 'text/html' }));
      else frame.src = `data:text/html;charset=utf-8,${encodeURIComponent(doc)}`;
      const loaded = new Promise((resolve) => frame.addEventListener('load', resolve));
      document.body.append(frame);
      await loaded;
      // Anything the frame had posted would have arrived by now.
      await new Promise((resolve) => setTimeout(resolve, 250));
      return heard;
    }, how);
    await blocked;
    expect(heard).toEqual([]);
    await expect(page.frame({ name: 'preview' })!.locator('#shown').textContent()).resolves.toBe('Hello from the server');
    expect(await violations(page)).toEqual([]);
  });
});

describe('the script sandbox', () => {
  it('compiles QuickJS in the page and runs a request\'s script', async () => {
    const server = await startHttpServer();
    const app = await startApp();
    const project = await app.seed.project({ name: 'Shop' });
    const api = await app.seed.collection(project.id, { name: 'API' });
    const echo = await app.seed.request(
      api,
      { url: `${server.url}/echo`, scripts: { pre: 'console.log("sandbox " + 6 * 7);', post: '' } },
      { name: 'Echo' },
    );
    const tab = { id: newId(), nodeId: echo.id, name: 'Echo', doc: echo.data, saved: canonicalJson(echo.data) };
    await app.seed.kv(`tabs:${project.id}`, { tabs: [tab], activeId: tab.id, recent: [] });
    await app.seed.kv('lastProject', project.id);
    await watchViolations(app.page);
    const page = await app.open();
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    const response = page.getByRole('region', { name: 'Response' });
    await response.getByRole('tab', { name: /^Console/ }).click();
    await response.locator('.console-line.lvl-log').getByText('sandbox 42', { exact: true }).waitFor();
    expect(await violations(page)).toEqual([]);
  });
});
