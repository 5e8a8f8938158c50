// The request-execution benchmark page: loads nothing of the product's
// interface, only the execution modules, and offers each measurement to the
// runner as `window.velkinBench`. Every figure comes with a reference
// measured in the same page and run.
import { callBackend } from '../../shell/bridge';
import { defaultProjectData, defaultRequestData, newAssertion, newId, type Assertion } from '../../shell/documents';
import {
  checkJsonSchema,
  loadScriptSandbox,
  pipelineServices,
  runAssertions,
  runScript,
  sendWithTokenFlow,
  type RunContext,
  type ScriptInput,
  type WireRequest,
  type WireResponse,
} from '../../execution';

const clock = () => performance.now();

export interface Series {
  median: number;
  p95: number;
  min: number;
  runs: number;
}

function series(times: number[]): Series {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
  return { median: at(0.5), p95: at(0.95), min: sorted[0] ?? NaN, runs: sorted.length };
}

const NO_VARS = { runtime: {}, environment: {}, collection: {}, project: {}, global: {} };

/** A typical pre-request script: three variable sets, a header upsert, a replaceIn and one test. */
const TYPICAL_SCRIPT = `
vn.variables.set("requestId", vn.variables.replaceIn("{{$guid}}"));
vn.environment.set("lastRun", String(Date.now()));
vn.collectionVariables.set("page", 2);
vn.request.headers.upsert("X-Request-Id", vn.variables.get("requestId"));
vn.test("has a base URL", () => vn.expect(vn.variables.get("base")).to.be.a("string"));
`;

function scriptInput(source: string): ScriptInput {
  return {
    phase: 'pre',
    source,
    vars: { ...NO_VARS, environment: { base: 'http://127.0.0.1:1', token: 'secret-token' }, project: { tenant: 'acme' } },
    request: { method: 'GET', url: '{{base}}/items', headers: [['Accept', 'application/json']], body: '' },
    info: { requestName: 'Items', requestId: 'bench' },
  };
}

async function timeScript(source: string, runs: number): Promise<number[]> {
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const started = clock();
    const result = await runScript(scriptInput(source));
    times.push(clock() - started);
    if (!result.ok) throw new Error(`the script failed: ${result.error?.message}`);
  }
  return times;
}

/** Module load, then the typical script against an empty one (runtime, context and prelude only). */
async function scripts(runs: number) {
  const started = clock();
  await loadScriptSandbox();
  const moduleLoadMs = clock() - started;
  const empty: number[] = [];
  const typical: number[] = [];
  // Interleaved, so both see the same state of the page.
  for (let i = 0; i < runs; i++) {
    empty.push(...(await timeScript('', 1)));
    typical.push(...(await timeScript(TYPICAL_SCRIPT, 1)));
  }
  return { moduleLoadMs, typical: series(typical), empty: series(empty) };
}

/** `vn.response.text().length` on a 16 MiB body, and the same script on a 1 KiB body. */
async function bigBody() {
  const run = async (size: number) => {
    const body = 'x'.repeat(size);
    const started = clock();
    const result = await runScript({
      ...scriptInput('vn.variables.set("length", vn.response.text().length);'),
      phase: 'post',
      response: { code: 200, statusText: 'OK', headers: [], body, timeMs: 1, size },
    });
    const ms = clock() - started;
    return { ok: result.ok, error: result.error?.message, length: result.changes[0]?.value, ms };
  };
  return { big: await run(16 * 1024 * 1024), small: await run(1024) };
}

function sendContext(baseUrl: string, projectId: string): RunContext {
  const rows = (pairs: [string, string][]) => pairs.map(([key, value]) => ({ key, value, enabled: true }));
  const assertions: Assertion[] = [
    { ...newAssertion('status'), kind: 'status', op: 'equals', value: '200' },
    { ...newAssertion('jsonValue'), kind: 'jsonValue', path: 'name', op: 'equals', value: 'static' },
  ];
  return {
    projectId,
    project: defaultProjectData(),
    folders: [],
    request: {
      id: 'bench',
      name: 'Static',
      data: defaultRequestData({
        url: '{{base}}/static',
        headers: rows([
          ['Accept', 'application/json'],
          ['X-Tenant', '{{tenant}}'],
          ['X-Client', 'velkin-bench'],
          ['X-Trace', '1'],
          ['Cache-Control', 'no-cache'],
        ]),
        auth: { type: 'bearer', token: '{{token}}' },
        assertions,
      }),
    },
    environment: {
      id: 'bench-env',
      projectId,
      name: 'Local',
      kind: 'local',
      sort: 0,
      variables: rows([
        ['base', baseUrl],
        ['tenant', 'acme'],
        ['token', 'bench-token-value'],
      ]),
    },
    globals: [],
    runtime: {},
    secretValues: {},
  };
}

/** Sends through the whole pipeline, alternated with bare `http.send` calls of the same request. */
async function sends(baseUrl: string, projectId: string, runs: number) {
  const context = sendContext(baseUrl, projectId);
  let wire: WireRequest | undefined;
  const first = await sendWithTokenFlow(context, pipelineServices({ onSend: (w) => (wire = w) }));
  if (first.kind !== 'ok' || !wire || first.tests.some((t) => !t.passed)) {
    throw new Error(`the pipeline send failed: ${JSON.stringify(first.error ?? first.tests)}`);
  }
  const sent = wire;
  const pipeline: number[] = [];
  const bare: number[] = [];
  const ratios: number[] = [];
  for (let i = 0; i < runs; i++) {
    let started = clock();
    await sendWithTokenFlow(context, pipelineServices());
    const p = clock() - started;
    started = clock();
    await callBackend('http.send', { ...sent, id: newId() });
    const b = clock() - started;
    pipeline.push(p);
    bare.push(b);
    ratios.push(p / b);
  }
  return { pipeline: series(pipeline), bare: series(bare), ratio: series(ratios) };
}

function bigJson(bytes: number): string {
  const items: unknown[] = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const item = { id: i, name: `item ${i}`, email: `user${i}@example.test`, active: i % 2 === 0, score: i * 1.5, tags: ['a', 'b'] };
    size += JSON.stringify(item).length + 1;
    items.push(item);
  }
  return JSON.stringify({ total: items.length, items });
}

/** Twenty jsonValue assertions on a 10 MiB body, against one JSON.parse of it. */
function jsonAssertions(runs: number) {
  const body = bigJson(10 * 1024 * 1024);
  const response: WireResponse = {
    id: 'r',
    status: 200,
    statusText: 'OK',
    httpVersion: 'HTTP/1.1',
    headers: [],
    cookies: [],
    bodyText: body,
    bodySize: body.length,
    truncated: false,
    contentType: 'application/json',
    url: 'http://x/',
    redirects: [],
    timing: { totalMs: 1, ttfbMs: 1, downloadMs: 0 },
    remoteAddr: null,
  };
  const assertions: Assertion[] = Array.from({ length: 20 }, (_, i) => ({
    ...newAssertion('jsonValue'),
    kind: 'jsonValue' as const,
    path: `items[${i * 100}].id`,
    op: 'equals' as const,
    value: String(i * 100),
  }));
  const checks: number[] = [];
  const parses: number[] = [];
  for (let i = 0; i < runs; i++) {
    let started = clock();
    JSON.parse(body);
    parses.push(clock() - started);
    started = clock();
    const tests = runAssertions(assertions, response, (t) => t);
    checks.push(clock() - started);
    if (tests.some((t) => !t.passed)) throw new Error('an assertion failed');
  }
  return { bytes: body.length, assertions: series(checks), parse: series(parses) };
}

/** checkJsonSchema of 50,000 six-member objects, against JSON.stringify of the same value. */
function schema(runs: number) {
  const data = Array.from({ length: 50_000 }, (_, i) => ({
    id: i,
    name: `item ${i}`,
    email: `user${i}@example.test`,
    active: i % 2 === 0,
    score: i * 1.5,
    tags: ['a', 'b'],
  }));
  const itemSchema = {
    type: 'object',
    required: ['id', 'name', 'email', 'active', 'score', 'tags'],
    properties: {
      id: { type: 'integer', minimum: 0 },
      name: { type: 'string', minLength: 1 },
      email: { type: 'string', pattern: '@' },
      active: { type: 'boolean' },
      score: { type: 'number' },
      tags: { type: 'array', items: { type: 'string' } },
    },
    additionalProperties: false,
  };
  const checks: number[] = [];
  const stringify: number[] = [];
  for (let i = 0; i < runs; i++) {
    let started = clock();
    const errors = checkJsonSchema(data, { type: 'array', items: itemSchema });
    checks.push(clock() - started);
    if (errors.length > 0) throw new Error(errors[0]);
    started = clock();
    JSON.stringify(data);
    stringify.push(clock() - started);
  }
  return { check: series(checks), stringify: series(stringify) };
}

declare global {
  interface Window {
    velkinBench: typeof bench;
  }
}

const bench = { scripts, bigBody, sends, jsonAssertions, schema };
window.velkinBench = bench;
