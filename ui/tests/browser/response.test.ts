// The response viewer against the real engine and local servers: every kind
// of body in its view, redirects, cookies and the timeline, a body past the
// engine's whole-text limit, and each way a request can fail.
import { createHash } from 'node:crypto';
import { readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it, onTestFinished } from 'vitest';
import { startApp, startHttpServer, type App } from '../harness';
import { editorText, openRequest, responsePane, send, startBodyServer } from './editorSupport';

const POLL = { timeout: 20_000 };
const SLOW = { timeout: 90_000 };
const b64 = (text: string | Buffer) => Buffer.from(text).toString('base64');
/** A 1 × 1 PNG. */
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPj/HwADAgH/6uK/5wAAAABJRU5ErkJggg==';

async function sendTo(app: App, url: string) {
  const field = app.page.getByRole('textbox', { name: 'URL', exact: true });
  await field.fill(url);
  await send(app);
}

/** A port nothing listens on. */
async function closedPort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const port = (server.address() as { port: number }).port;
  await new Promise<void>((ok) => server.close(() => ok()));
  return port;
}

describe('response viewer', () => {
  it('shows each kind of body in its own view', async () => {
    const server = await startBodyServer();
    const app = await startApp();
    await openRequest(app, { url: '' });
    const pane = responsePane(app);
    const status = pane.locator('.status-badge');

    await sendTo(app, `${server.url}/raw?ct=application/problem%2Bjson&b64=${b64('{"b":1,"2":[true,null],"b":3}')}`);
    await expect.poll(() => editorText(pane, 'Response body'), POLL).toBe('{\n  "2": [\n    true,\n    null\n  ],\n  "b": 3\n}');
    expect(await pane.getByRole('radio', { name: 'Pretty' }).getAttribute('aria-checked')).toBe('true');
    await pane.getByRole('radio', { name: 'Raw' }).click();
    await expect.poll(() => editorText(pane, 'Raw response body')).toBe('{"b":1,"2":[true,null],"b":3}');

    await sendTo(app, `${server.url}/raw?ct=text/xml&b64=${b64('<?xml version="1.0"?><ab><b>x</b><a><c>y</c></a></ab>')}`);
    await expect
      .poll(() => editorText(pane, 'Response body'), POLL)
      .toBe('<?xml version="1.0"?>\n<ab>\n  <b>x</b>\n  <a>\n  <c>y</c>\n</a>\n</ab>');

    // The frame's refusal to run the script is the point.
    app.allowErrors(/Blocked script execution in 'about:srcdoc'/);
    const html = '<!doctype html><html><body><p id="inside">static</p><script>document.body.dataset.ran = "yes"; parent.document.body.dataset.escaped = "yes";</script></body></html>';
    await sendTo(app, `${server.url}/raw?ct=text/html;%20charset=utf-8&b64=${b64(html)}`);
    const frame = pane.locator('iframe[title="HTML preview"]');
    await frame.waitFor(POLL);
    expect(await frame.getAttribute('sandbox')).toBe('');
    const inside = app.page.frameLocator('iframe[title="HTML preview"]');
    await expect.poll(() => inside.locator('#inside').textContent()).toBe('static');
    expect(await inside.locator('body').getAttribute('data-ran')).toBeNull();
    expect(await app.page.locator('body').getAttribute('data-escaped')).toBeNull();
    expect(await app.page.locator('#inside').count()).toBe(0);
    await pane.getByRole('radio', { name: 'Pretty' }).click();
    await expect.poll(() => editorText(pane, 'Response body')).toContain('<p id="inside">static</p>');

    await sendTo(app, `${server.url}/raw?ct=image/png&b64=${encodeURIComponent(PNG)}`);
    const image = pane.getByRole('img', { name: 'Response image' });
    await image.waitFor(POLL);
    await expect.poll(() => image.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(1);
    expect(await pane.getByRole('radiogroup', { name: 'Body view' }).count()).toBe(0);

    await sendTo(app, `${server.url}/raw?ct=application/octet-stream&b64=${b64('\x00\x01\x02\x03')}`);
    await pane.getByText('Binary response').waitFor(POLL);
    await pane.getByText('application/octet-stream · 4 B. Use “Save body to file” to keep it.').waitFor();

    await sendTo(app, `${server.url}/raw`);
    await pane.getByText('Empty body').waitFor(POLL);
    await pane.getByText('The server returned no content.').waitFor();
    expect(await status.innerText()).toContain('200');
    expect(await pane.getByRole('tab', { name: /^Headers/ }).innerText()).toMatch(/Headers\s*\d+/);
    await pane.getByRole('tab', { name: 'Timeline' }).click();
    await pane.getByText(`final URL ${server.url}/raw`).waitFor();
  });

  it('follows redirects into the timeline and lists the cookies they set', async () => {
    const server = await startHttpServer();
    const app = await startApp();
    const to = encodeURIComponent('/set-cookie?c=session=abc; Path=/; HttpOnly');
    await openRequest(app, {
      url: `${server.url}/redirect?to=${to}&cookie=${encodeURIComponent('early=1; Path=/; Secure')}`,
      headers: [{ key: 'X-Trace', value: 't-1', enabled: true }],
    });
    await send(app);
    const pane = responsePane(app);
    await pane.getByText('1 redirect', { exact: true }).waitFor(POLL);
    await expect.poll(() => pane.getByRole('tab', { name: /^Cookies/ }).innerText()).toMatch(/Cookies\s*\d/);
    await pane.getByRole('tab', { name: /^Cookies/ }).click();
    const cookies = pane.getByRole('table', { name: 'Cookies' });
    await expect.poll(() => cookies.locator('tbody tr').allInnerTexts()).toEqual(['session\tabc\t\t/\tSession\tHttpOnly']);
    await pane.getByRole('tab', { name: 'Timeline' }).click();
    await pane.getByText(`1. ${server.url}/set-cookie?c=session=abc;%20Path=/;%20HttpOnly`).waitFor();
    await pane.getByText('Waiting (TTFB)').waitFor();
    await pane.getByRole('table', { name: 'Sent headers' }).getByText('t-1').waitFor();
  });

  it('keeps a body past the engine text limit whole for copying and saving', { timeout: 180_000 }, async () => {
    const server = await startBodyServer();
    const app = await startApp();
    const size = 21_000_000;
    await openRequest(app, { url: `${server.url}/big?n=${size}` });
    await send(app);
    const pane = responsePane(app);
    await pane.getByText('Showing the first 2.00 MB of 20.03 MB. Save to file for the full body.').waitFor(POLL);
    await pane.getByText(/^Couldn't format: .*\. Showing raw\.$/).waitFor();

    // The whole body crosses the test bridge twice (from the engine, to the clipboard): slow here, not in the app.
    await pane.getByRole('button', { name: 'Copy body' }).click();
    await expect.poll(() => app.host.clipboard !== null, SLOW).toBe(true);
    await app.page.getByText('Response body copied').waitFor(POLL);
    const served = await (await fetch(`${server.url}/big?n=${size}`)).text();
    expect(app.host.clipboard?.length).toBe(size);
    expect(app.host.clipboard === served).toBe(true);

    const path = join(tmpdir(), `velkin-body-${process.pid}-${Date.now()}.txt`);
    onTestFinished(() => rm(path, { force: true }));
    app.host.answer('dialog:save', path);
    await pane.getByRole('button', { name: 'Save body to file' }).click();
    await app.page.getByText(`Saved to ${path}`).waitFor(POLL);
    const saved = await readFile(path);
    expect(createHash('sha256').update(saved).digest('hex')).toBe(createHash('sha256').update(served).digest('hex'));
  });

  it('says why a request failed, with a hint for each kind', async () => {
    const http = await startHttpServer();
    const app = await startApp();
    const port = await closedPort();
    await openRequest(app, { url: '', settings: { timeoutMs: 400 } });
    const pane = responsePane(app);
    const cases: [string, string, string][] = [
      [`http://127.0.0.1:${port}/`, 'Request failed', 'Nothing accepted the connection. Check the host and port, and that the server is running.'],
      ['http://no-such-host.invalid/', 'Request failed', "The host name couldn't be resolved. Check base_url in the active environment."],
      [`${http.url}/slow?ms=5000`, 'Request failed', "The server didn't answer in time. Raise the timeout in the request's Settings, or check the server is up."],
      [`${http.httpsUrl}/echo`, 'Request failed', 'The TLS handshake failed. If this is a local server with a self-signed certificate, add its CA in Project settings.'],
    ];
    for (const [url, title, hint] of cases) {
      await sendTo(app, url);
      await pane.getByText(hint).waitFor(POLL);
      expect(await pane.locator('.empty-title').innerText()).toBe(title);
    }

    await app.page.getByRole('tab', { name: 'Settings' }).click();
    await app.page.getByLabel('Timeout (ms)').fill('');
    await sendTo(app, `${http.url}/slow?ms=20000`);
    await pane.getByText(`Waiting for ${http.url}/slow?ms=20000…`).waitFor(POLL);
    await app.page.getByRole('button', { name: 'Cancel', exact: true }).click();
    await pane.getByText('You cancelled this request.').waitFor(POLL);
    expect(await pane.locator('.empty-title').innerText()).toBe('Request cancelled');
    await app.page.getByRole('button', { name: 'Send', exact: true }).waitFor();
  });
});
