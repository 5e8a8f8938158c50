// Generated code run for real against a loopback echo server, beside the
// same request sent through the send pipeline and the real engine: curl
// under bash, fetch under node, axios under node with Debian's node-axios.
// The server records method, target, headers and body of each, and they must
// match but for the clients' own defaults listed below. Not compared: file
// parts and binary bodies, whose snippets leave the file to attach by hand.
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm, symlink, writeFile } from 'node:fs/promises';
import { createServer, type IncomingMessage, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { RequestData } from '../../shell/documents';
import { defaultRequestData } from '../../shell/documents';
import { EngineProcess } from '../../tests/support/engine';
import { row, workspaceState } from '../../tests/support/workspace';

const hoisted = vi.hoisted(() => ({ engine: undefined as unknown as { call(method: string, params?: unknown): Promise<unknown> } }));

vi.mock('../../shell/bridge', async (original) => ({
  ...(await original<typeof import('../../shell/bridge')>()),
  callBackend: (method: string, params?: unknown) => hoisted.engine.call(method, params),
}));

const { workspaceStore } = await import('../../shell/workspace');
const { buildRunContext, editorVariableScope, pipelineServices, sendWithTokenFlow } = await import('../../execution');
const { codeFor } = await import('./codegen');

/** Debian's axios and the packages it needs; ES module imports ignore NODE_PATH, so they are linked beside the snippet. */
const DEBIAN_NODE_MODULES = '/usr/share/nodejs';

interface Received {
  method: string;
  target: string;
  headers: [string, string][];
  body: Buffer;
}

/** Headers each client adds by itself, never compared. */
const CLIENT_DEFAULTS = new Set(['user-agent', 'accept-encoding', 'connection', 'content-length', 'sec-fetch-mode']);
/** Compared only when the request sets them. */
const DEFAULT_UNLESS_SET = new Set(['accept', 'accept-language']);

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
      const headers: [string, string][] = [];
      for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i]!.toLowerCase(), req.rawHeaders[i + 1]!]);
      received.push({ method: req.method ?? '', target: req.url ?? '', headers, body: Buffer.concat(chunks) });
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.end('ok');
    });
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  origin = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
  engine = await EngineProcess.start();
  hoisted.engine = engine;
  dir = await mkdtemp(join(tmpdir(), 'velkin-codegen-'));
  await symlink(DEBIAN_NODE_MODULES, join(dir, 'node_modules'));
});

afterAll(async () => {
  await engine?.stop();
  await new Promise((ok) => server?.close(ok));
  if (dir) await rm(dir, { recursive: true, force: true });
});

function run(file: string, args: string[]): Promise<void> {
  return new Promise((ok, fail) => {
    execFile(file, args, { cwd: dir, timeout: 20_000 }, (err, _stdout, stderr) => (err ? fail(new Error(`${err.message}\n${stderr}`)) : ok()));
  });
}

/** Runs one snippet and answers what the server received from it. */
async function received1(target: 'curl' | 'fetch' | 'axios', code: string): Promise<Received> {
  received = [];
  if (target === 'curl') {
    await run('bash', ['-c', code]);
  } else {
    const file = join(dir, `${target}.mjs`);
    await writeFile(file, code);
    await run(process.execPath, ['--preserve-symlinks', file]);
  }
  expect(received).toHaveLength(1);
  return received[0]!;
}

/** The header lines to compare: client defaults left out, a charset the library appended and the multipart boundary dropped. */
function comparable(r: Received, setByRequest: Set<string>): string[] {
  const boundary = /boundary=("?)([^";]+)\1/.exec(r.headers.find(([n]) => n === 'content-type')?.[1] ?? '')?.[2];
  return r.headers
    .filter(([n]) => !CLIENT_DEFAULTS.has(n) && !(DEFAULT_UNLESS_SET.has(n) && !setByRequest.has(n)))
    .map(([n, v]) => {
      if (n !== 'content-type') return `${n}: ${v}`;
      const type = v.replace(/;\s*charset=utf-8$/i, '').replace(/;\s*boundary=.*$/i, '');
      return `${n}: ${boundary ? `${type}; boundary` : type}`;
    })
    .sort();
}

function comparableBody(r: Received): unknown {
  const type = r.headers.find(([n]) => n === 'content-type')?.[1] ?? '';
  const text = r.body.toString('utf8');
  if (/json/.test(type)) {
    try {
      return { json: JSON.parse(text) };
    } catch {
      return { text };
    }
  }
  // The same pairs, whether a blank is written "+" or "%20".
  if (/application\/x-www-form-urlencoded/.test(type)) return { form: [...new URLSearchParams(text)] };
  const boundary = /boundary=("?)([^";]+)\1/.exec(type)?.[2];
  return { text: boundary ? text.split(boundary).join('BOUNDARY') : text };
}

interface Case {
  name: string;
  doc: Partial<RequestData>;
  /** Targets whose snippet cannot send the same request (known gaps, each said why). */
  gaps?: Partial<Record<'curl' | 'fetch' | 'axios', string>>;
}

const cases: Case[] = [
  {
    name: 'GET with path and query, inherited headers and a bearer token from a secret',
    doc: { url: '{{origin}}/users/:id?view=full', pathParams: [row('id', 'a b')], headers: [row('X-Trace', 'req-1'), row('Accept', 'application/json')] },
  },
  {
    name: 'POST JSON with a bare reference',
    doc: { method: 'POST', url: '{{origin}}/items', body: { mode: 'json', raw: '{"count": {{n}}, "tags": ["a"]}' } },
  },
  {
    name: 'PUT text with its own content type',
    doc: { method: 'PUT', url: '{{origin}}/notes/1', headers: [row('content-type', 'text/csv')], body: { mode: 'text', raw: 'a,b\n1,"x, y"\n' } },
  },
  {
    name: 'POST a form, basic auth',
    doc: { method: 'POST', url: '{{origin}}/login', auth: { type: 'basic', username: 'ann', password: 'p&ss wörd' }, body: { mode: 'form', form: [row('user', 'ann'), row('next', '/a b?c=d')] } },
  },
  {
    name: 'PATCH GraphQL with variables and an operation',
    doc: { method: 'PATCH', url: '{{origin}}/graphql', body: { mode: 'graphql', graphql: { query: 'query Q($n: Int) { items(n: $n) { id } }', variables: '{"n": {{n}}}', operationName: 'Q' } } },
    gaps: { curl: 'the curl exporter writes GraphQL variables as written, unresolved, and no operation name' },
  },
  {
    name: 'DELETE with an API key in the query and the request rows as the query',
    doc: { method: 'DELETE', url: '{{origin}}/items/7?ignored=1', params: [row('force', 'true'), row('off', 'x', { enabled: false })], auth: { type: 'apikey', key: 'api_key', value: 'k/1+2', in: 'query' } },
  },
  {
    name: 'cookies and custom header auth',
    doc: { url: '{{origin}}/me', headers: [row('Cookie', 'a=1')], auth: { type: 'cookie', cookies: [row('session', 'xyz')] } },
    gaps: { curl: 'curl drops its --cookie line when the request also sets a Cookie header' },
  },
  {
    name: 'cookie auth alone',
    doc: { url: '{{origin}}/me', auth: { type: 'cookie', cookies: [row('session', 'xyz'), row('theme', 'dark')] } },
  },
  {
    name: 'headers auth',
    doc: { method: 'POST', url: '{{origin}}/hook', auth: { type: 'headers', headers: [row('X-Signature', 'sig-{{n}}')] }, body: { mode: 'xml', raw: '<a>1</a>' } },
  },
  {
    name: 'a multipart form of text parts',
    doc: {
      method: 'POST',
      url: '{{origin}}/upload',
      body: {
        mode: 'multipart',
        multipart: [
          { id: '1', key: 'title', value: 'Report {{n}}', kind: 'text', enabled: true },
          { id: '2', key: 'note', value: 'line one', kind: 'text', enabled: true },
        ],
      },
    },
    gaps: { axios: 'Debian’s axios 1.2 in Node refuses a FormData body (later versions send it)' },
  },
  {
    name: 'a JSON body that does not parse',
    doc: { method: 'POST', url: '{{origin}}/raw', body: { mode: 'json', raw: '{"a": {{missing}}}' } },
    gaps: { axios: 'axios sends a string with a JSON content type as a JSON string literal' },
  },
  {
    name: 'GET with a body',
    doc: { url: '{{origin}}/search', body: { mode: 'json', raw: '{"q": 1}' } },
    gaps: { fetch: 'fetch refuses a body with GET; the snippet leaves it out and says so' },
  },
];

describe('generated code sends what the engine sends', () => {
  it.each(cases)('$name', async ({ doc: fields, gaps }) => {
    const base = workspaceState({ collectionAuth: { type: 'bearer', token: '{{token}}' } });
    const e1 = base.environments[0]!;
    workspaceStore.setState({
      ...base,
      environments: [{ ...e1, variables: [...e1.variables, row('origin', origin), row('n', '5')] }, ...base.environments.slice(1)],
    });
    const node = workspaceStore.getState().nodes.r1!;
    const doc = defaultRequestData(fields);
    workspaceStore.setState((s) => ({ nodes: { ...s.nodes, r1: { ...node, data: doc } as typeof node } }));

    received = [];
    const result = await sendWithTokenFlow(buildRunContext('r1', doc, 'List'), pipelineServices());
    expect(result.error).toBeUndefined();
    expect(received).toHaveLength(1);
    const sent = received[0]!;
    const setByRequest = new Set(sent.headers.map(([n]) => n).filter((n) => (result.wire?.headers ?? []).some(([w]) => w.toLowerCase() === n)));

    for (const target of ['curl', 'fetch', 'axios'] as const) {
      if (gaps?.[target]) continue;
      const code = codeFor(target, doc, 'r1', editorVariableScope(workspaceStore.getState(), 'r1'));
      const got = await received1(target, code);
      expect({ target, method: got.method, path: got.target }).toEqual({ target, method: sent.method, path: sent.target });
      expect({ target, headers: comparable(got, setByRequest) }).toEqual({ target, headers: comparable(sent, setByRequest) });
      expect({ target, body: comparableBody(got) }).toEqual({ target, body: comparableBody(sent) });
    }
  });

  it('has Debian’s axios to run', () => {
    expect(existsSync(join(DEBIAN_NODE_MODULES, 'axios/package.json'))).toBe(true);
  });
});
