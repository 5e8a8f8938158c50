// Exported commands run in bash with the real curl, and the same requests go
// through the engine's http.send: a loopback echo server records both, and
// what it received must match.
import { execFile } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createServer, type IncomingMessage, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { EngineProcess } from '../tests/support/engine';
import { fillPathParams, serializeQuery, splitUrl } from '../execution';
import type { HeaderPair, WireBody, WireRequest } from '../execution';
import { defaultRequestData } from '../shell/documents';
import type { RequestData } from '../shell/documents';
import { DEFAULT_CONTENT_TYPES, exportCurl } from './curl';

interface Received {
  method: string;
  target: string;
  headers: Array<[string, string]>;
  body: Buffer;
}

const TRANSPORT = new Set(['user-agent', 'accept', 'accept-encoding', 'host', 'content-length', 'connection', 'expect']);

let server: Server;
let origin = '';
let received: Received[] = [];
let engine: EngineProcess;
let dir = '';

beforeAll(async () => {
  server = createServer((req: IncomingMessage, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      const headers: Array<[string, string]> = [];
      for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i]!.toLowerCase(), req.rawHeaders[i + 1]!]);
      received.push({ method: req.method ?? '', target: req.url ?? '', headers, body: Buffer.concat(chunks) });
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.end('ok');
    });
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  origin = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
  engine = await EngineProcess.start();
  dir = await mkdtemp(join(tmpdir(), 'velkin-curl-'));
  await writeFile(join(dir, 'photo.png'), Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 1, 2, 255]));
  await writeFile(join(dir, 'body.bin'), Buffer.from([0, 1, 2, 3, 250, 251]));
});

afterAll(async () => {
  await engine?.stop();
  await new Promise((ok) => server?.close(ok));
  if (dir) await rm(dir, { recursive: true, force: true });
});

/** The wire request the send path builds from a request whose auth and headers are already merged. */
function wireOf(request: RequestData): WireRequest {
  const { base, query } = splitUrl(request.url);
  const values: Record<string, string> = {};
  for (const p of request.pathParams) if (p.enabled && p.key && !Object.hasOwn(values, p.key)) values[p.key] = p.value;
  const rows = request.params.length > 0 ? request.params : [];
  let url = fillPathParams(base, values);
  const q = rows.length > 0 ? serializeQuery(rows) : (query ?? '');
  if (q !== '') url += `?${q}`;
  const headers: HeaderPair[] = request.headers.filter((h) => h.enabled && h.key).map((h) => [h.key, h.value]);
  const auth = request.auth;
  if (auth.type === 'basic') headers.push(['Authorization', `Basic ${Buffer.from(`${auth.username}:${auth.password}`).toString('base64')}`]);
  if (auth.type === 'bearer') headers.push(['Authorization', `${auth.prefix ?? 'Bearer'} ${auth.token}`]);
  const mode = request.body.mode;
  const type = DEFAULT_CONTENT_TYPES[mode];
  if (type && !headers.some(([k]) => k.toLowerCase() === 'content-type')) headers.push(['Content-Type', type]);
  let body: WireBody = { kind: 'none' };
  const b = request.body;
  if ((mode === 'json' || mode === 'text' || mode === 'xml') && (b.raw ?? '').trim() !== '') body = { kind: 'text', text: b.raw! };
  if (mode === 'form') body = { kind: 'form', fields: (b.form ?? []).filter((r) => r.enabled && r.key).map((r) => [r.key, r.value]) };
  if (mode === 'multipart') {
    body = {
      kind: 'multipart',
      parts: (b.multipart ?? []).filter((p) => p.enabled && p.key).map((p) =>
        p.kind === 'file' ? { name: p.key, filePath: p.value, contentType: p.contentType ?? null } : { name: p.key, text: p.value, contentType: p.contentType ?? null },
      ),
    };
  }
  if (mode === 'binary') body = { kind: 'file', path: b.binaryPath! };
  return { id: crypto.randomUUID(), projectId: 'curl-test', method: request.method.toUpperCase(), url, headers, body, followRedirects: false, sendCookies: false, storeCookies: false };
}

function runBash(command: string): Promise<void> {
  return new Promise((resolve, reject) => {
    execFile('bash', ['-c', `${command} --silent --show-error --output /dev/null`], { timeout: 20_000 }, (err, _out, stderr) =>
      err ? reject(new Error(`${String(err)}\n${stderr}\n${command}`)) : resolve(),
    );
  });
}

interface Part {
  name: string;
  contentType?: string;
  data: string;
}

function multipartParts(r: Received): Part[] {
  const type = r.headers.find(([k]) => k === 'content-type')?.[1] ?? '';
  const boundary = /boundary="?([^";]+)"?/.exec(type)?.[1];
  if (!boundary) return [];
  const text = r.body.toString('latin1');
  return text
    .split(`--${boundary}`)
    .slice(1, -1)
    .map((chunk) => {
      const [head, ...rest] = chunk.replace(/^\r\n/, '').split('\r\n\r\n');
      const data = rest.join('\r\n\r\n').replace(/\r\n$/, '');
      const name = /name="([^"]*)"/.exec(head ?? '')?.[1] ?? '';
      const contentType = /content-type:\s*([^\r\n]+)/i.exec(head ?? '')?.[1];
      const part: Part = { name, data };
      if (contentType && contentType !== 'text/plain' && contentType !== 'application/octet-stream') part.contentType = contentType;
      return part;
    });
}

function formPairs(r: Received): Array<[string, string]> {
  return [...new URLSearchParams(r.body.toString('utf8')).entries()];
}

function comparable(r: Received, mode: string) {
  const headers = r.headers
    .filter(([k]) => !TRANSPORT.has(k))
    .map(([k, v]): [string, string] => [k, k === 'content-type' && v.startsWith('multipart/form-data') ? 'multipart/form-data' : v])
    .sort((a, b) => (a[0] + a[1] < b[0] + b[1] ? -1 : 1));
  let body: unknown = r.body.toString('base64');
  if (mode === 'form') body = formPairs(r);
  if (mode === 'multipart') body = multipartParts(r);
  return { method: r.method, target: decodeURIComponent(r.target), headers, body };
}

const cases: Array<[string, Partial<RequestData>]> = [
  ['json', { method: 'POST', url: '/json', headers: [{ key: 'X-Trace', value: 'a b', enabled: true }], body: { mode: 'json', raw: '{"name": "it\'s", "n": [1, 2]}' } }],
  ['form', { method: 'POST', url: '/form', body: { mode: 'form', form: [{ key: 'a b', value: 'c&d=e', enabled: true }, { key: 'x', value: '1', enabled: true }, { key: 'off', value: '0', enabled: false }] } }],
  ['multipart with files', { method: 'POST', url: '/upload', body: { mode: 'multipart', multipart: [
    { id: '1', key: 'note', value: 'hello', kind: 'text', enabled: true },
    { id: '2', key: 'photo', value: '@dir/photo.png', kind: 'file', enabled: true, contentType: 'image/png' },
    { id: '3', key: 'handle', value: '@not-a-file', kind: 'text', enabled: true },
    { id: '4', key: 'opts', value: 'a;type=b', kind: 'text', enabled: true },
  ] } }],
  ['binary', { method: 'PUT', url: '/bin', body: { mode: 'binary', binaryPath: '@dir/body.bin' } }],
  ['basic auth', { url: '/basic', auth: { type: 'basic', username: 'ann', password: 'p:w d' } }],
  ['bearer auth', { url: '/bearer', auth: { type: 'bearer', token: 'tok-123' } }],
  ['query and path params', { url: '/items/:id/sub', pathParams: [{ key: 'id', value: 'a b/c', enabled: true }], params: [{ key: 'q', value: 'x y', enabled: true }, { key: 'flag', value: '', enabled: true }, { key: 'off', value: '1', enabled: false }] }],
  ['empty header', { url: '/empty', headers: [{ key: 'X-Empty', value: '', enabled: true }, { key: 'X-Full', value: 'v', enabled: true }] }],
  ['HEAD', { method: 'HEAD', url: '/head' }],
  ['GET with body', { method: 'GET', url: '/get-body', body: { mode: 'text', raw: 'payload' } }],
  ['brackets in the URL', { url: '/a[1]/b', params: [{ key: 'f[]', value: '{x}', enabled: true }] }],
  ['xml', { method: 'PATCH', url: '/xml', body: { mode: 'xml', raw: '<a>1</a>' } }],
];

describe('exported cURL commands against the engine', () => {
  it.each(cases)('%s', async (_name, fields) => {
    const request = defaultRequestData({ ...fields, url: `${origin}${fields.url}` });
    const withFiles = JSON.parse(JSON.stringify(request).replaceAll('@dir/', `${dir}/`)) as RequestData;
    received = [];
    await runBash(exportCurl(withFiles));
    const wire = wireOf(withFiles);
    const answer = await engine.call<{ ok?: unknown; err?: { message: string } }>('http.send', wire);
    expect(answer.err).toBeUndefined();
    expect(received).toHaveLength(2);
    const [byCurl, byEngine] = received.map((r) => comparable(r, request.body.mode));
    expect(byCurl).toEqual(byEngine);
  });
});
