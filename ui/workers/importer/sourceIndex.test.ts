import { MAX_TOP_NESTING, SourceIndex } from './sourceIndex';
import { MAX_STRING, type ScanValue } from './values';

type Files = Record<string, string>;

function indexOf(files: Files, options?: { budget?: number }): SourceIndex {
  return new SourceIndex(
    Object.entries(files).map(([path, text]) => ({ path, text })),
    options,
  );
}

function valueOf(files: Files, path: string, name: string, options?: { budget?: number }): ScanValue {
  const index = indexOf(files, options);
  const file = index.files.find((f) => f.path === path);
  if (!file) throw new Error(`${path} was not parsed`);
  return index.evalTop(file, name);
}

/** The value of `v` in a one-file program. */
const evalV = (text: string) => valueOf({ 'src/a.ts': text }, 'src/a.ts', 'v');

describe('source index: evaluation', () => {
  it.each<[string, string, Partial<ScanValue> & Record<string, unknown>]>([
    ['a template of a base constant, a path and an opaque id', "const BASE = 'https://x.test'; export const v = `${BASE}/users/${id}`;", { kind: 'string', v: 'https://x.test/users/:id', approx: true }],
    ['an opaque after a query mark', 'export const v = `/users?id=${id}`;', { kind: 'string', v: '/users?id={{id}}' }],
    ['a parameter after a query mark', 'function f(id) { return `/users?id=${id}`; } export const v = f();', { kind: 'string', v: '/users?id={{id}}', approx: true }],
    ['numbers and booleans in a template', 'export const v = `/p/${2}/${true}`;', { kind: 'string', v: '/p/2/true' }],
    ['an object in a template', 'export const v = `/p/${{}}`;', { kind: 'string', v: '/p/', approx: true }],
    ['process.env in a template', 'export const v = `${process.env.API_URL}/x`;', { kind: 'string', v: '{{API_URL}}/x' }],
    ['import.meta.env', 'export const v = import.meta.env.VITE_API;', { kind: 'opaque', name: 'VITE_API', env: true }],
    ['an env variable with a literal fallback', "export const v = process.env.API_URL || 'http://localhost:3000';", { kind: 'string', v: 'http://localhost:3000', approx: true }],
    ['an empty string before ||', "export const v = '' || '/b';", { kind: 'string', v: '/b' }],
    ['null before ??', "export const v = null ?? '/c';", { kind: 'string', v: '/c' }],
    ['an opaque before ||', "export const v = thing || '/c';", { kind: 'opaque', name: 'thing' }],
    ['&& takes the right side', "export const v = ok && '/d';", { kind: 'string', v: '/d' }],
    ['a condition between two URL literals', "export const v = prod ? 'https://a.test' : 'https://b.test';", { kind: 'string', v: 'https://a.test', approx: true, alt: 'https://b.test' }],
    ['a condition with one string branch', "export const v = prod ? '/a' : other;", { kind: 'string', v: '/a', approx: true }],
    ['toUpperCase on a known string', "export const v = 'get'.toUpperCase();", { kind: 'string', v: 'get' }],
    ['a function returning a template of its parameter', 'const path = (id) => `/users/${id}`; export const v = path("42");', { kind: 'string', v: '/users/42' }],
    ['a call whose result is opaque gives its first argument', "function wrap(u) { return mystery(u); } export const v = wrap('/w');", { kind: 'string', v: '/w' }],
    ['a URL-building callee with a string argument', "export const v = buildUrl('/x', 1);", { kind: 'string', v: '/x' }],
    ['an unknown callee', "export const v = compute('/x');", { kind: 'opaque', name: 'compute' }],
    ['encodeURIComponent passes its argument', "export const v = encodeURIComponent('a b');", { kind: 'string', v: 'a b' }],
    ['concatenation of texts', "export const v = '/a' + 1;", { kind: 'string', v: '/a1' }],
    ['concatenation with an opaque', "export const v = '/a' + id;", { kind: 'opaque', name: 'id' }],
    ['other operators', "export const v = '/a' - 1;", { kind: 'opaque', name: 'value' }],
    ['undefined', 'export const v = undefined;', { kind: 'opaque', name: 'undefined' }],
    ['a computed key that is not a string', "const o = { a: '/a' }; export const v = o[k];", { kind: 'opaque', name: 'value' }],
    ['a member of an env reference', 'export const v = process.env.X.y;', { kind: 'opaque', name: 'y' }],
    ['a member of an object with an alternative', "const o = f ? { u: '/a' } : { u: '/b' }; export const v = o.u;", { kind: 'string', v: '/a', approx: true, alt: '/b' }],
    ['spread objects merge', "const a = { x: '1' }; const b = { ...a, y: '2' }; export const v = b.x + b.y;", { kind: 'string', v: '12' }],
    ['a "__proto__" member is an ordinary member', "const o = { '__proto__': '/p' }; export const v = o.__proto__;", { kind: 'string', v: '/p' }],
    ['an inherited name is no member', "const o = {}; export const v = o.constructor;", { kind: 'opaque', name: 'constructor' }],
    ['a type assertion, non-null mark and await', "export const v = await ((('/t' as string)!));", { kind: 'string', v: '/t' }],
    ['a sequence and an assignment', "let x; export const v = (x = 'a', x = '/s');", { kind: 'string', v: '/s' }],
    ['new of another constructor', 'export const v = new URL(base);', { kind: 'opaque', name: 'URL' }],
    ['a destructured local with a default', "function f() { const { url = '/dflt' } = config; return url; } export const v = f();", { kind: 'string', v: '/dflt' }],
    ['a parameter default', "function f(a, b = '/b') { return b; } export const v = f('x');", { kind: 'string', v: '/b' }],
    ['an object parameter pattern', "function f({ path }) { return path; } export const v = f({ path: '/o' });", { kind: 'string', v: '/o' }],
  ])('%s', (_, text, expected) => {
    expect(evalV(text)).toEqual(expect.objectContaining(expected));
  });

  it('records the first place of each environment reference', () => {
    const index = indexOf({ 'src/a.ts': 'const a = process.env.API_URL;\nconst b = process.env.API_URL + "/x";\n' });
    const file = index.files[0]!;
    index.evalTop(file, 'a');
    index.evalTop(file, 'b');
    expect([...index.envRefs]).toEqual([['API_URL', { file: 'src/a.ts', line: 1, evidence: 'process.env.API_URL' }]]);
  });

  it.each([
    ["import { API_URL } from '@env'; export const v = API_URL;", { kind: 'opaque', name: 'API_URL', env: true }],
    ["import Config from 'react-native-config'; export const v = Config.API_HOST;", { kind: 'opaque', name: 'API_HOST', env: true }],
    ["import axios from 'axios'; export const v = axios;", { kind: 'external', name: 'axios' }],
    ["import * as ky from 'ky'; export const v = ky;", { kind: 'external', name: 'ky' }],
    ["import { createClient as cc } from '@supabase/supabase-js'; export const v = cc;", { kind: 'external', name: '@supabase/supabase-js#createClient' }],
  ])('imports from packages: %s', (text, expected) => {
    expect(evalV(text)).toEqual(expected);
  });

  it('folds constants across modules: named, default, namespace and re-bound names', () => {
    const files = {
      'src/config.ts': "export const API = 'https://api.test';\nconst hidden = '/v2';\nexport { hidden as VERSION };\nexport default API;",
      'src/urls.ts': [
        "import API, { VERSION } from './config';",
        "import * as cfg from './config.js';",
        "export const USERS = API + VERSION + '/users';",
        'export const ORDERS = `${cfg.API}/orders`;',
        'export const MISSING = cfg.nothing;',
      ].join('\n'),
    };
    expect(valueOf(files, 'src/urls.ts', 'USERS')).toEqual({ kind: 'string', v: 'https://api.test/v2/users' });
    expect(valueOf(files, 'src/urls.ts', 'ORDERS')).toEqual({ kind: 'string', v: 'https://api.test/orders' });
    expect(valueOf(files, 'src/urls.ts', 'MISSING')).toEqual({ kind: 'opaque', name: 'nothing' });
  });

  it('names the default export after a named function or the bound identifier', () => {
    const files = {
      'src/a.ts': 'export default function makeUrl(id) { return `/a/${id}`; }',
      'src/b.ts': "const base = '/b'; export default base;",
      'src/c.ts': "export default '/c';",
      'src/use.ts': "import a from './a'; import b from './b'; import c from './c'; export const v = a('1') + b + c;",
    };
    expect(valueOf(files, 'src/use.ts', 'v')).toEqual({ kind: 'string', v: '/a/1/b/c' });
  });

  it.each([
    ['src/features/users/list.ts', '../../api/client', 'src/api/client.ts'],
    ['src/features/users/list.ts', '../../api', 'src/api/index.ts'],
    ['src/features/users/list.ts', '../../api/index', 'src/api/index.ts'],
    ['src/features/users/list.ts', '../../api/client.js', 'src/api/client.ts'],
    ['src/features/users/list.ts', './model', 'src/features/users/model.ts'],
    ['src/features/users/list.ts', '@/api/client', 'src/api/client.ts'],
    ['src/features/users/list.ts', '~/utils/http', 'src/utils/http/index.js'],
    ['src/features/users/list.ts', 'app/src/utils/http', 'src/utils/http/index.js'],
    ['src/features/users/list.ts', '@org/web/api/client', 'src/api/client.ts'],
    ['src/index.ts', './store', 'src/store.ts'],
    ['src/features/users/list.ts', 'axios', undefined],
    ['src/features/users/list.ts', './nothing', undefined],
    ['src/features/users/list.ts', '../../../../up', undefined],
    ['src/features/users/list.ts', 'pkg/unknown/thing', undefined],
  ])('from %s, %j resolves to %j', (from, source, target) => {
    const index = indexOf({
      'src/index.ts': '',
      'src/api/client.ts': '',
      'src/api/index.ts': '',
      'packages/web/src/api/client.ts': '',
      'src/utils/http/index.js': '',
      'src/features/users/list.ts': '',
      'src/features/users/model.ts': '',
      'src/store.ts': '',
      'src/store/index.ts': '',
      'src/api/client.test.ts': '',
      'node_modules/axios/index.js': '',
    });
    const file = index.files.find((f) => f.path === from)!;
    expect(index.resolveImport(file, source)?.path).toBe(target);
  });

  it('parses only source files, counts files that do not parse and goes on', () => {
    const index = indexOf({
      'src/ok.ts': "export const v = '/ok';",
      'src/broken.ts': 'const = ;',
      'src/Svc.ts': "@Injectable()\nexport class Svc { @Get('/x') list() { return 1; } }",
      'src/View.jsx': 'export const V = () => <div className="a">{x}</div>;',
      'src/api.test.ts': 'const = ;',
      'types/global.d.ts': 'declare const x: number;',
      'node_modules/a/index.js': 'const = ;',
      'README.md': '# x',
    });
    expect(index.files.map((f) => f.path)).toEqual(['src/ok.ts', 'src/Svc.ts', 'src/View.jsx']);
    expect([index.parsed, index.parseErrors]).toEqual([3, 1]);
  });
});

describe('source index: hostile input', () => {
  it('two modules importing each other end in opaque values', () => {
    const files = {
      'src/a.ts': "import { b } from './b'; export const a = b + '/x';",
      'src/b.ts': "import { a } from './a'; export const b = a + '/y';",
    };
    expect(valueOf(files, 'src/a.ts', 'a')).toEqual({ kind: 'opaque', name: 'a' });
  });

  it('a chain of 2,000 importing modules and a cycle of 500 end without exhausting the stack', () => {
    const files: Files = {};
    for (let i = 0; i < 2000; i++) files[`src/chain/m${i}.ts`] = `import { v as next } from './m${i + 1}';\nexport const v = next + '/${i}';`;
    for (let i = 0; i < 500; i++) {
      files[`src/ring/r${i}.ts`] = `import * as all from './r${(i * 7 + 3) % 500}';\nimport { v as next } from './r${(i + 1) % 500}';\nexport const v = \`\${next}/\${all.v}\`;`;
    }
    const index = indexOf(files);
    for (const file of index.files) expect(index.evalTop(file, 'v').kind).toMatch(/^(opaque|string)$/);
    const first = index.files[0]!;
    expect(index.evalTop(first, 'v')).toEqual({ kind: 'opaque', name: 'v' });
    expect(MAX_TOP_NESTING).toBeLessThan(2000);
  });

  it.each([
    ['concatenation', (i: number) => `const a${i + 1} = a${i} + a${i};`],
    ['templates', (i: number) => `const a${i + 1} = \`\${a${i}}\${a${i}}\`;`],
  ])('a string doubled 2^30 times by %s stops at 16 KiB, marked approximate', (_, step) => {
    const lines = ["const a0 = 'ab';"];
    for (let i = 0; i < 30; i++) lines.push(step(i));
    expect(evalV(`${lines.join('\n')}\nexport const v = a30;`)).toEqual({ kind: 'string', v: 'ab'.repeat(MAX_STRING / 2), approx: true });
    // Inside a function the chain is deeper than the evaluator follows.
    const inner = evalV(`function f() {\n${lines.join('\n')}\nreturn a30;\n}\nexport const v = f();`);
    expect(inner.kind === 'opaque' || (inner.kind === 'string' && inner.v.length <= MAX_STRING)).toBe(true);
  });

  it('a call tree branching ten ways at every level stops at the evaluation budget', () => {
    const lines: string[] = [];
    const calls = (i: number) => Array.from({ length: 10 }, () => `f${i + 1}(x)`).join(', ');
    for (let i = 0; i < 40; i++) lines.push(`function f${i}(x) { return [${calls(i)}]; }`);
    lines.push("function f40(x) { return x + '/'; }", "export const v = f0('a');");
    const index = indexOf({ 'src/a.ts': lines.join('\n') }, { budget: 200_000 });
    expect(index.evalTop(index.files[0]!, 'v').kind).toBe('array');
    expect(index.exhausted).toBe(true);
    expect(index.steps).toBeLessThan(200_000 * 2);
  });

  it('past the budget every value is opaque, before it values are worked out', () => {
    expect(valueOf({ 'src/a.ts': "export const v = '/a' + '/b';" }, 'src/a.ts', 'v', { budget: 2 })).toEqual({ kind: 'opaque', name: 'value' });
    expect(valueOf({ 'src/a.ts': "export const v = '/a' + '/b';" }, 'src/a.ts', 'v', { budget: 3 })).toEqual({ kind: 'string', v: '/a/b' });
  });
});

describe('source index: one file cannot use up the allowance of all', () => {
  it('stops a file whose walk is endless at its own share and still reads the next file', async () => {
    const { analyseRepository } = await import('./analyse');
    const heavy: string[] = [];
    for (let i = 0; i < 12; i++) {
      const calls = Array.from({ length: 12 }, () => `h${i + 1}(x);`).join(' ');
      heavy.push(`function h${i}(x) { ${calls} return x; }`);
    }
    heavy.push('function h12(x) { return x; }', "h0('/a');");
    const plan = analyseRepository(
      [
        { path: 'src/a-heavy.ts', text: heavy.join('\n') },
        { path: 'src/b-api.ts', text: "import axios from 'axios';\naxios.get('/after');" },
      ],
      { budget: 150_000 },
    );
    expect(plan.endpoints.map((e) => e.name)).toEqual(['GET /after']);
  });
});
