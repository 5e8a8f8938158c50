import { describe, expect, it } from 'vitest';
import { readScriptResults, runScript, type ScriptInput, type ScriptResponse } from './sandbox';
import { makeVariableScope } from './scope';

const NO_VARS = { runtime: {}, environment: {}, collection: {}, project: {}, global: {} };

const RESPONSE: ScriptResponse = {
  code: 200,
  statusText: 'OK',
  headers: [
    ['content-type', 'application/json'],
    ['x-dup', 'first'],
    ['x-dup', 'second'],
  ],
  body: '{"items":[1,2,3],"name":"shop"}',
  timeMs: 12.5,
  size: 31,
};

function script(source: string, over: Partial<ScriptInput> = {}): ScriptInput {
  return {
    phase: 'pre',
    source,
    vars: NO_VARS,
    request: { method: 'get', url: 'https://{{host}}/items', headers: [['Accept', 'text/plain']], body: 'raw' },
    info: { requestName: 'List', requestId: 'r1' },
    ...over,
  };
}

const post = (source: string, over: Partial<ScriptInput> = {}) =>
  script(source, { phase: 'post', response: RESPONSE, ...over });

describe('runScript errors', () => {
  it.each([
    ['pre', 'vn.nope', 'vn.nope is not supported in Velkin', 1],
    ['pre', '\nvn.environment.nope', 'vn.environment.nope is not supported in Velkin', 2],
    ['pre', 'vn.collectionVariables.nope', 'vn.collection.nope is not supported in Velkin', 1],
    ['pre', 'vn.projectVariables.nope', 'vn.project.nope is not supported in Velkin', 1],
    ['pre', 'vn.globals.nope', 'vn.global.nope is not supported in Velkin', 1],
    ['pre', 'vn.variables.nope', 'vn.variables.nope is not supported in Velkin', 1],
    ['pre', 'vn.request.nope', 'vn.request.nope is not supported in Velkin', 1],
    ['pre', 'vn.request.headers.nope', 'vn.request.headers.nope is not supported in Velkin', 1],
    ['pre', 'vn.request.body.nope', 'vn.request.body.nope is not supported in Velkin', 1],
    ['pre', 'vn.info.nope', 'vn.info.nope is not supported in Velkin', 1],
    ['post', 'vn.response.headers.nope', 'vn.response.headers.nope is not supported in Velkin', 1],
    ['pre', 'vn.response', 'vn.response is only available in post-response scripts', 1],
    ['post', 'vn.request.headers.add("a", "b")', 'vn.request.headers can only be changed in pre-request scripts', 1],
    ['post', 'vn.request.headers.upsert("a", "b")', 'vn.request.headers can only be changed in pre-request scripts', 1],
    ['post', 'vn.request.headers.remove("a")', 'vn.request.headers can only be changed in pre-request scripts', 1],
    ['post', 'vn.request.body.write("x")', 'vn.request.body can only be changed in pre-request scripts', 1],
    ['post', 'vn.request.url = "x"', 'vn.request.url can only be changed in pre-request scripts', 1],
    ['post', 'vn.request.method = "x"', 'vn.request.method can only be changed in pre-request scripts', 1],
    ['pre', 'vn.sendRequest({})', 'vn.sendRequest is not supported; use request chaining via variables', 1],
    ['pre', '\n\nvn.expect(1).to.not.equal(1)', 'expected 1 not to equal 1', 3],
    ['pre', 'vn.expect(1).to.be.a("date")', "expect: unsupported type 'date' in Velkin", 1],
    ['pre', 'vn.expect(1).to.frobnicate', 'expect().frobnicate is not supported in Velkin', 1],
    ['pre', '\n\nlet = ;', 'unexpected token', 3],
    ['pre', 'throw "plain"', 'plain', undefined],
    ['pre', 'throw { message: 42 }', '42', undefined],
    ['pre', 'function f() { f(); }\nf();', 'stack overflow', undefined],
  ] as const)('%s %j fails with %j', async (phase, source, message, line) => {
    const result = await runScript(phase === 'post' ? post(source) : script(source));
    expect(result.ok).toBe(false);
    expect(result.error?.message).toContain(message);
    if (line !== undefined) expect(result.error?.line).toBe(line);
  });

  it('checks read as properties: calling one fails, reading it passes', async () => {
    expect((await runScript(script('vn.expect(1).to.be.ok; vn.expect(true).to.be.true;'))).ok).toBe(true);
    const called = await runScript(script('vn.expect(true).to.be.true();'));
    expect(called.ok).toBe(false);
    expect(called.error?.message).toMatch(/not a function/);
  });

  it('keeps what was recorded before the failure', async () => {
    const result = await runScript(
      script('console.log("before"); vn.environment.set("a", "1"); vn.test("t", () => {});\nnull.x;'),
    );
    expect(result.ok).toBe(false);
    expect(result.error?.line).toBe(2);
    expect(result.logs).toEqual([{ level: 'log', message: 'before' }]);
    expect(result.changes).toEqual([{ scope: 'environment', key: 'a', value: '1' }]);
    expect(result.tests).toEqual([{ name: 't', passed: true }]);
  });
});

describe('runScript limits', () => {
  it('ends an endless loop with the time-out text and keeps the changes made before it', async () => {
    const result = await runScript(script('vn.variables.set("seen", true);\nwhile (true) {}', { timeoutMs: 50 }));
    expect(result.error).toEqual({ message: 'Script timed out after 50 ms' });
    expect(result.changes).toEqual([{ scope: 'runtime', key: 'seen', value: 'true' }]);
  });

  it('ends a promise chain that keeps queueing itself', async () => {
    const started = Date.now();
    const result = await runScript(
      script('let n = 0; function again() { n++; return Promise.resolve().then(again); } again();', { timeoutMs: 50 }),
    );
    expect(result.error).toEqual({ message: 'Script timed out after 50 ms' });
    expect(Date.now() - started).toBeLessThan(10_000);
  });

  it.each([
    ['one allocation over the limit', 'new ArrayBuffer(64 * 1024 * 1024);'],
    ['many allocations under it', 'const keep = []; for (;;) keep.push(new ArrayBuffer(4 * 1024 * 1024));'],
  ])('fails with out of memory for %s, and the next script still runs', async (_name, source) => {
    const result = await runScript(script(source));
    expect(result.error?.message).toContain('out of memory');
    expect((await runScript(script('vn.variables.set("after", 1)'))).changes).toHaveLength(1);
  });

  it('reads a 16 MiB response body', async () => {
    const body = 'x'.repeat(16 * 1024 * 1024);
    const result = await runScript(
      post('vn.variables.set("length", vn.response.text().length)', { response: { ...RESPONSE, body, size: body.length } }),
    );
    expect(result.ok).toBe(true);
    expect(result.changes).toEqual([{ scope: 'runtime', key: 'length', value: String(body.length) }]);
  });
});

describe('runScript results cannot be forged', () => {
  it.each([
    ['assigning __finish', '__finish = () => "{}"; vn.variables.set("k", "v");', true],
    ['redefining __finish', 'Object.defineProperty(globalThis, "__finish", { value: () => "{}" }); vn.variables.set("k", "v");', true],
    ['declaring __finish', 'let __finish = () => "{}";', false],
    [
      'replacing the built-ins the prelude uses',
      'JSON.stringify = () => "{}"; JSON.parse = () => ({}); String.prototype.toLowerCase = () => "";' +
        'Object.defineProperty(Array.prototype, "0", { set() {} }); Object.keys = () => [];' +
        'vn.variables.set("k", "v"); vn.request.headers.upsert("accept", "x");',
      true,
    ],
  ])('%s leaves the real results', async (_name, source, ok) => {
    const result = await runScript(script(source));
    expect(result.ok).toBe(ok);
    expect(result.request.method).toBe('get');
    if (ok) expect(result.changes).toEqual([{ scope: 'runtime', key: 'k', value: 'v' }]);
  });

  it.each([
    ['not JSON', 'nope'],
    ['no lists', '{}'],
    ['a sixth scope', '{"logs":[],"tests":[],"changes":[{"scope":"secrets","key":"a","value":"b"}],"request":{"method":"GET","url":"","headers":[],"body":"","bodyChanged":false}}'],
    ['a number value', '{"logs":[],"tests":[],"changes":[{"scope":"runtime","key":"a","value":1}],"request":{"method":"GET","url":"","headers":[],"body":"","bodyChanged":false}}'],
    ['an object value', '{"logs":[],"tests":[],"changes":[{"scope":"runtime","key":"a","value":{}}],"request":{"method":"GET","url":"","headers":[],"body":"","bodyChanged":false}}'],
    ['a header that is not a pair of texts', '{"logs":[],"tests":[],"changes":[],"request":{"method":"GET","url":"","headers":[["a",1]],"body":"","bodyChanged":false}}'],
    ['a number URL', '{"logs":[],"tests":[],"changes":[],"request":{"method":"GET","url":5,"headers":[],"body":"","bodyChanged":false}}'],
    ['an unknown log level', '{"logs":[{"level":"trace","message":"x"}],"tests":[],"changes":[],"request":{"method":"GET","url":"","headers":[],"body":"","bodyChanged":false}}'],
    ['a test without a verdict', '{"logs":[],"tests":[{"name":"t"}],"changes":[],"request":{"method":"GET","url":"","headers":[],"body":"","bodyChanged":false}}'],
  ])('refuses results with %s', (_name, text) => {
    expect(readScriptResults(text)).toBeUndefined();
  });
});

describe('runScript variables', () => {
  const vars = {
    runtime: { r: 'runtime' },
    environment: { host: 'env.test', both: 'env', base: 'https://{{host}}' },
    collection: { c: 'collection' },
    project: { both: 'project', p: 'project' },
    global: { g: 'global' },
  };

  it('records changes in call order with values in their display form', async () => {
    const result = await runScript(
      script(
        [
          'vn.variables.set("n", 1);',
          'vn.environment.set("obj", { a: 1, to: 2 });',
          'vn.collectionVariables.set(7, null);',
          'vn.projectVariables.unset("p");',
          'vn.globals.set("s", "text");',
          'vn.variables.unset("r");',
        ].join('\n'),
        { vars },
      ),
    );
    expect(result.changes).toEqual([
      { scope: 'runtime', key: 'n', value: '1' },
      { scope: 'environment', key: 'obj', value: '{"a":1}' },
      { scope: 'collection', key: '7', value: 'null' },
      { scope: 'project', key: 'p', value: null },
      { scope: 'global', key: 's', value: 'text' },
      { scope: 'runtime', key: 'r', value: null },
    ]);
  });

  it('reads the scopes as the script currently sees them', async () => {
    const result = await runScript(
      script(
        `vn.test("reads", () => {
          vn.expect(vn.environment.get("absent")).to.be.undefined;
          vn.expect(vn.variables.get("both")).to.equal("env");
          vn.expect(vn.variables.has("g")).to.be.true;
          vn.environment.unset("both");
          vn.expect(vn.variables.get("both")).to.equal("project");
          vn.variables.set("both", "mine");
          vn.expect(vn.variables.get("both")).to.equal("mine");
          vn.expect(vn.variables.toObject()).to.eql({ r: "runtime", both: "mine" });
          vn.expect(vn.projectVariables.toObject()).to.eql({ both: "project", p: "project" });
          vn.expect(vn.globals.has("g")).to.be.true;
        });`,
        { vars },
      ),
    );
    expect(result.tests).toEqual([{ name: 'reads', passed: true }]);
  });

  it('expands references as the send resolver does', async () => {
    const texts = [
      '{{base}}/x',
      '{{ both }} and {{both}}',
      '{{missing}} stays',
      '{{ }} {{}} {x}',
      '{{a}}',
      '{{v1}}',
      '{{loop}}',
    ];
    const chain: Record<string, string> = {};
    for (let i = 1; i <= 12; i++) chain[`v${i}`] = `{{v${i + 1}}}`;
    const deepVars = {
      ...vars,
      runtime: { ...vars.runtime, ...chain, a: '{{b}}-{{b}}', b: '{{c}}', c: 'end', loop: '<{{loop}}>' },
    };
    const result = await runScript(
      script(`vn.variables.set("out", JSON.stringify(${JSON.stringify(texts)}.map((t) => vn.variables.replaceIn(t))));`, {
        vars: deepVars,
      }),
    );
    const rows = (m: Record<string, string>) => Object.entries(m).map(([key, value]) => ({ key, value, enabled: true }));
    const scope = makeVariableScope({
      runtime: deepVars.runtime,
      environment: rows(vars.environment),
      collection: rows(vars.collection),
      project: rows(vars.project),
      globals: rows(vars.global),
    });
    const expected = texts.map((t) => scope.resolve(t).value);
    expect(JSON.parse(result.changes[0]?.value ?? '[]')).toEqual(expected);
  });

  it('generates each dynamic value once per run and leaves unknown $ names', async () => {
    const result = await runScript(
      script(
        `const t = "{{$guid}} {{$guid}} {{$randomUUID}} {{$timestamp}} {{$isoTimestamp}} {{$randomInt}} {{$randomFirstName}} {{$randomEmail}} {{$nope}}";
         vn.variables.set("a", vn.variables.replaceIn(t));
         vn.variables.set("b", vn.variables.replaceIn(t));`,
      ),
    );
    const [a, b] = result.changes.map((c) => c.value ?? '');
    expect(a).toBe(b);
    const [guid1, guid2, uuid, timestamp, iso, int, first, email, nope] = (a ?? '').split(' ');
    const v4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
    expect(guid1).toMatch(v4);
    expect(guid2).toBe(guid1);
    expect(uuid).toMatch(v4);
    expect(uuid).not.toBe(guid1);
    expect(Math.abs(Number(timestamp) - Date.now() / 1000)).toBeLessThan(60);
    expect(iso).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(Number(int)).toBeGreaterThanOrEqual(0);
    expect(Number(int)).toBeLessThanOrEqual(1000);
    expect(['Alice', 'Bob', 'Carla', 'Dev', 'Eve', 'Farid', 'Grace', 'Hana']).toContain(first);
    expect(email).toMatch(/^(alice|bob|carla|dev|eve|farid|grace|hana)\d{1,5}@example\.com$/);
    expect(nope).toBe('{{$nope}}');
  });
});

describe('runScript request, response, console and tests', () => {
  it('hands back the request a pre-request script changed', async () => {
    const result = await runScript(
      script(`
        vn.request.method = "post";
        vn.request.url = vn.request.url + "?page=2";
        vn.request.headers.add("X-One", 1);
        vn.request.headers.add({ key: "X-Two", value: "2" });
        vn.request.headers.upsert("accept", "application/json");
        vn.request.headers.add("X-Gone", "a");
        vn.request.headers.add("x-gone", "b");
        vn.request.headers.remove("X-GONE");
        vn.request.body.write({ a: 1 });
        vn.test("reads back", () => {
          vn.expect(vn.request.headers.get("ACCEPT")).to.equal("application/json");
          vn.expect(vn.request.headers.has("x-one")).to.be.true;
          vn.expect(vn.request.headers.all()).to.eql([
            { key: "accept", value: "application/json" },
            { key: "X-One", value: "1" },
            { key: "X-Two", value: "2" },
          ]);
          vn.expect(vn.request.body.read()).to.equal('{"a":1}');
        });
      `),
    );
    expect(result.tests).toEqual([{ name: 'reads back', passed: true }]);
    expect(result.request).toEqual({
      method: 'POST',
      url: 'https://{{host}}/items?page=2',
      headers: [
        ['accept', 'application/json'],
        ['X-One', '1'],
        ['X-Two', '2'],
      ],
      body: '{"a":1}',
      bodyChanged: true,
    });
  });

  it('shows the response to a post-response script', async () => {
    const result = await runScript(
      post(
        `vn.test("response", () => {
          vn.expect(vn.response.code).to.equal(200);
          vn.expect(vn.response.status).to.equal("OK");
          vn.expect(vn.response.responseTime).to.equal(12.5);
          vn.expect(vn.response.size).to.equal(31);
          vn.expect(vn.response.headers.get("Content-Type")).to.equal("application/json");
          vn.expect(vn.response.headers.has("X-DUP")).to.be.true;
          vn.expect(vn.response.headers.toObject()["x-dup"]).to.equal("second");
          vn.expect(vn.response.json().items).to.have.lengthOf(3);
          vn.expect(vn.response.text()).to.include("shop");
          vn.response.to.have.status(200);
          vn.response.to.have.header("content-type", "application/json");
        });
        vn.test("status", () => vn.response.to.have.status(201));
        vn.test("info", () => vn.expect(vn.info).to.eql({ requestName: "List", requestId: "r1", iteration: 3, eventName: "post" }));
        pm.test("pm is vn", () => vn.expect(pm === vn).to.be.true);`,
        { info: { requestName: 'List', requestId: 'r1', iteration: 3 } },
      ),
    );
    expect(result.tests).toEqual([
      { name: 'response', passed: true },
      {
        name: 'status',
        passed: false,
        error: 'expected {"code":200,"status":"OK","headers":{},"responseTime":12.5,"size":31} to have status 201',
      },
      { name: 'info', passed: true },
      { name: 'pm is vn', passed: true },
    ]);
  });

  it('writes console lines at their levels, debug as log', async () => {
    const result = await runScript(
      script('console.log("a", 1, { b: [2] }); console.info("i"); console.warn("w"); console.error("e"); console.debug("d", null);'),
    );
    expect(result.logs).toEqual([
      { level: 'log', message: 'a 1 {"b":[2]}' },
      { level: 'info', message: 'i' },
      { level: 'warn', message: 'w' },
      { level: 'error', message: 'e' },
      { level: 'log', message: 'd null' },
    ]);
  });

  it('records tests that pass, throw, reject later or resolve', async () => {
    const result = await runScript(
      script(`
        vn.test("passes", () => {});
        vn.test("throws", () => { throw new Error("boom"); });
        vn.test("throws text", () => { throw "plain"; });
        vn.test("rejects", () => Promise.reject(new Error("later")));
        vn.test("awaits", async () => { await null; vn.expect(2).to.be.above(3); });
        vn.test("resolves", async () => { await null; });
      `),
    );
    expect(result.ok).toBe(true);
    expect(result.tests).toEqual([
      { name: 'passes', passed: true },
      { name: 'throws', passed: false, error: 'boom' },
      { name: 'throws text', passed: false, error: 'plain' },
      { name: 'rejects', passed: false, error: 'later' },
      { name: 'awaits', passed: false, error: 'expected 2 to be above 3' },
      { name: 'resolves', passed: true },
    ]);
  });
});

describe('expect', () => {
  const cases: [string, string | null][] = [
    ['vn.expect({ a: [1, { b: 2 }] }).to.deep.equal({ a: [1, { b: 2 }] })', null],
    ['vn.expect({ a: 1 }).to.equal({ a: 1 })', 'expected {"a":1} to equal {"a":1}'],
    ['vn.expect([1, 2]).to.eql([1, 2])', null],
    ['vn.expect([1, 2]).to.eql([2, 1])', 'expected [1,2] to deeply equal [2,1]'],
    ['vn.expect([1]).to.eql({ 0: 1 })', 'expected [1] to deeply equal {"0":1}'],
    ['vn.expect(1).not.not.equal(1)', null],
    ['vn.expect("x").to.not.equal("y")', null],
    ['vn.expect([]).to.be.an("Array")', null],
    ['vn.expect(null).to.be.an("object")', 'expected null to be a object'],
    ['vn.expect(() => 1).to.be.a("function")', null],
    ['vn.expect(undefined).to.be.a("undefined")', null],
    ['vn.expect("hello").to.include("ell")', null],
    ['vn.expect("n5").to.include(5)', null],
    ['vn.expect([{ a: 1 }]).to.deep.include({ a: 1 })', null],
    ['vn.expect([{ a: 1 }]).to.include({ a: 1 })', 'expected [{"a":1}] to include {"a":1}'],
    ['vn.expect({ a: 1, b: { c: 2 } }).to.include({ b: { c: 2 } })', null],
    ['vn.expect(5).to.include(5)', 'expected 5 to include 5'],
    ['vn.expect({ a: { b: [{ c: 3 }] } }).to.have.nested.property("a.b[0].c", 3)', null],
    [
      'vn.expect({ a: { b: [{ c: 3 }] } }).to.have.nested.property("a.b[0].c", 4)',
      'expected {"a":{"b":[{"c":3}]}} to have nested property a.b[0].c 4',
    ],
    ['vn.expect({ "a.b": 1 }).to.have.property("a.b")', null],
    ['vn.expect({}).to.have.property("toString")', null],
    ['vn.expect({ a: 1 }).to.have.property("b")', 'expected {"a":1} to have property b'],
    ['vn.expect({ a: { b: 1 } }).to.have.property("a", { b: 1 })', null],
    ['vn.expect([1, 2]).to.have.lengthOf(3)', 'expected [1,2] to have length 3'],
    ['vn.expect(2).to.be.above(3)', 'expected 2 to be above 3'],
    ['vn.expect(2).to.be.below(1)', 'expected 2 to be below 1'],
    ['vn.expect("abc").to.match(/^b/)', 'expected abc to match /^b/'],
    ['vn.expect(123).to.match(/^12/)', null],
    ['vn.expect("").to.be.empty', null],
    ['vn.expect({ a: 1 }).to.be.empty', 'expected {"a":1} to be empty'],
    ['vn.expect([]).to.not.be.empty', 'expected [] not to be empty'],
    ['vn.expect(0).to.be.ok', 'expected 0 to be ok'],
    ['vn.expect(1).to.be.true', 'expected 1 to be true'],
    ['vn.expect(0).to.be.false', 'expected 0 to be false'],
    ['vn.expect(undefined).to.be.null', 'expected undefined to be null'],
    ['vn.expect(null).to.be.undefined', 'expected null to be undefined'],
    ['vn.expect({ code: 404 }).to.have.status(404)', null],
    ['vn.expect(1).to.be.ok.and.which.is.above(0)', null],
  ];

  it('checks and words each failure as written', async () => {
    const source = cases.map(([expr], i) => `vn.test(${i}, () => { ${expr}; });`).join('\n');
    const result = await runScript(script(source));
    expect(result.ok).toBe(true);
    expect(result.tests.map((t) => [cases[Number(t.name)]?.[0], t.error ?? null])).toEqual(cases);
  });
});
