// A capture recorded by Debian's Chromium (through playwright-core) of a
// loopback page with assets, a bearer-token XHR, a cookie, a cross-origin
// preflight, a multipart upload, a binary and a large JSON response imports
// with its noise skipped and none of its secrets left in the bundle.
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { importHar } from './har';
import type { RequestNode } from '../shell/documents';

const JWT = 'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJ1c2VyLTQyIiwibmFtZSI6IkFubiJ9.c2lnbmVkLWJ5LXRoZS10ZXN0';
const SESSION = 'sess-0a1b2c3d4e5f-long-value';
const BIG = JSON.stringify({ rows: Array.from({ length: 6000 }, (_, i) => ({ id: i, name: `row ${i}`, pad: 'x'.repeat(30) })) });

let app: Server;
let api: Server;
let appOrigin = '';
let apiOrigin = '';
let dir = '';

function listen(server: Server): Promise<string> {
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(`http://127.0.0.1:${(server.address() as { port: number }).port}`)));
}

beforeAll(async () => {
  api = createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', appOrigin);
    res.setHeader('Access-Control-Allow-Headers', 'X-Client, Content-Type');
    res.setHeader('Access-Control-Allow-Methods', 'PUT');
    if (req.method === 'OPTIONS') return res.writeHead(204).end();
    req.resume();
    req.on('end', () => res.writeHead(200, { 'content-type': 'application/json' }).end('{"saved":true}'));
  });
  apiOrigin = await listen(api);
  app = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      const path = (req.url ?? '/').split('?')[0];
      switch (path) {
        case '/':
          res.writeHead(200, { 'content-type': 'text/html', 'set-cookie': `sid=${SESSION}; Path=/` });
          return res.end(`<!doctype html><html><head><link rel="stylesheet" href="/style.css"><script src="/app.js"></script></head>
            <body><p style="font-family: F">Hi</p><img src="/logo.png"></body></html>`);
        case '/style.css':
          res.writeHead(200, { 'content-type': 'text/css' });
          return res.end('@font-face { font-family: F; src: url(/font.woff2); } p { color: red; }');
        case '/font.woff2':
          res.writeHead(200, { 'content-type': 'font/woff2' });
          return res.end(Buffer.from([0x77, 0x4f, 0x46, 0x32]));
        case '/logo.png':
          res.writeHead(200, { 'content-type': 'image/png' });
          return res.end(Buffer.from([0x89, 0x50, 0x4e, 0x47]));
        case '/app.js':
          res.writeHead(200, { 'content-type': 'application/javascript' });
          return res.end(`(async () => {
            const auth = { Authorization: 'Bearer ${JWT}' };
            await (await fetch('/api/me', { headers: auth })).text();
            const form = new FormData();
            form.append('title', 'report');
            form.append('file', new Blob(['%PDF-1.4 data'], { type: 'application/pdf' }), 'report.pdf');
            await (await fetch('/api/upload', { method: 'POST', body: form, headers: auth })).text();
            await (await fetch('/api/blob')).arrayBuffer();
            await (await fetch('/api/big?page=1', { headers: auth })).text();
            await (await fetch('${'${API}'}/items/7', { method: 'PUT', headers: { 'X-Client': 'web', 'Content-Type': 'application/json' }, body: '{"a":1}' })).text();
            window.done = true;
          })();`.replace('${API}', apiOrigin));
        case '/api/me':
          res.writeHead(200, { 'content-type': 'application/json' });
          return res.end(JSON.stringify({ id: 42, token: JWT, session: SESSION }));
        case '/api/upload':
          res.writeHead(201, { 'content-type': 'application/json' });
          return res.end('{"ok":true}');
        case '/api/blob':
          res.writeHead(200, { 'content-type': 'application/octet-stream' });
          return res.end(Buffer.from([0, 255, 1, 254]));
        case '/api/big':
          res.writeHead(200, { 'content-type': 'application/json' });
          return res.end(BIG);
        default:
          res.writeHead(404).end();
      }
    });
  });
  appOrigin = await listen(app);
  dir = await mkdtemp(join(tmpdir(), 'velkin-har-'));
});

afterAll(async () => {
  await new Promise((ok) => app?.close(ok));
  await new Promise((ok) => api?.close(ok));
  if (dir) await rm(dir, { recursive: true, force: true });
});

describe('a capture recorded by Chromium', () => {
  it('imports with assets skipped, credentials as variables and no secret left', async () => {
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
    const harPath = join(dir, 'capture.har');
    try {
      const context = await browser.newContext({ recordHar: { path: harPath, content: 'embed' } });
      const page = await context.newPage();
      await page.goto(`${appOrigin}/`);
      await page.waitForFunction(() => (window as unknown as { done?: boolean }).done === true, undefined, { timeout: 20_000 });
      await context.close();
    } finally {
      await browser.close();
    }
    const text = await readFile(harPath, 'utf8');
    const { bundle, warnings } = importHar(text, { name: 'capture' });
    const requests = bundle.nodes.filter((n): n is RequestNode => n.kind === 'request');
    const names = requests.map((r) => r.name).sort();
    expect(names).toEqual(['GET /', 'GET /api/big', 'GET /api/blob', 'GET /api/me', 'POST /api/upload', 'PUT /items/7']);
    const notes = warnings.map((w) => `${w.path}: ${w.message}`);
    expect(notes).toContain('log.entries: skipped 4 static asset request(s)');
    // Chromium's recorder keeps neither the CORS preflight nor the multipart
    // body of the upload; the importer's handling of both is covered by the
    // unit table. What it did record must not bring them in.
    expect(names.some((n) => n.startsWith('OPTIONS'))).toBe(false);
    expect(notes).toContain('GET /api/big: response body over 256 KB omitted');
    expect(notes.some((n) => n.startsWith('GET /api/me: Cookie header dropped (sid)'))).toBe(true);
    expect(bundle.nodes[0]!.data).toMatchObject({ auth: { type: 'bearer', token: '{{access_token}}' } });
    const byName = (n: string) => requests.find((r) => r.name === n)!.data;
    expect(byName('GET /api/blob').auth).toEqual({ type: 'none' });
    expect(byName('GET /api/me').auth).toEqual({ type: 'inherit' });
    expect(byName('PUT /items/7').headers.map((h) => h.key.toLowerCase())).toContain('x-client');
    expect(byName('PUT /items/7').body).toEqual({ mode: 'json', raw: '{\n  "a": 1\n}' });
    expect(bundle.environments[0]!.variables.map((v) => v.key)).toEqual(['127_0_0_1_' + new URL(appOrigin).port + '_url', '127_0_0_1_' + new URL(apiOrigin).port + '_url', 'access_token']);
    const json = JSON.stringify(bundle);
    for (const secret of [JWT, SESSION]) expect(json).not.toContain(secret);
    expect(JSON.parse(byName('GET /api/me').examples![0]!.body)).toEqual({ id: 42, token: '••••••', session: '••••••' });
  }, 60_000);
});
