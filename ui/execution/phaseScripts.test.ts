import { describe, expect, it } from 'vitest';
import { defaultCollectionData, defaultFolderData, defaultProjectData, defaultRequestData } from '../shell/documents';
import type { LogLine, TestRecord } from './sandbox';
import { runPhaseScripts } from './phaseScripts';
import type { RunContext, WorkingRequest } from './run';
import { makeVariableScope } from './scope';
import type { WireResponse } from './wire';

function context(scripts: { collection?: string; outer?: string; inner?: string; request?: string }, phase: 'pre' | 'post'): RunContext {
  const s = (source?: string) => ({ pre: phase === 'pre' ? (source ?? '') : '', post: phase === 'post' ? (source ?? '') : '' });
  return {
    projectId: 'p1',
    project: defaultProjectData(),
    collection: { id: 'c1', data: { ...defaultCollectionData(), scripts: s(scripts.collection) } },
    folders: [
      { id: 'f1', data: { ...defaultFolderData(), scripts: s(scripts.outer) } },
      { id: 'f2', data: { ...defaultFolderData(), scripts: s(scripts.inner) } },
    ],
    request: { id: 'r1', name: 'List', data: defaultRequestData({ scripts: s(scripts.request) }) },
    globals: [],
    runtime: {},
    secretValues: {},
    iteration: 2,
  };
}

const working = (): WorkingRequest => ({ method: 'GET', url: '{{base}}/items', headers: [['Accept', '*/*']], body: '', bodyChanged: false });

const response: WireResponse = {
  id: 'w1',
  status: 201,
  statusText: 'Created',
  httpVersion: 'HTTP/1.1',
  headers: [['content-type', 'application/json']],
  cookies: [],
  bodyText: '{"id":7}',
  bodySize: 8,
  truncated: false,
  contentType: 'application/json',
  url: 'http://x/items',
  redirects: [],
  timing: { totalMs: 4.5, ttfbMs: 3, downloadMs: 1.5 },
  remoteAddr: null,
};

describe('runPhaseScripts', () => {
  it('runs collection, outer folder, inner folder, then request, each seeing the changes before it', async () => {
    const step = (name: string) => `vn.variables.set("order", (vn.variables.get("order") || "") + "${name},"); console.log("${name}");`;
    const scope = makeVariableScope({ environment: [{ key: 'tok', value: 's3cret', enabled: true, secret: true }] });
    const logs: LogLine[] = [];
    const tests: TestRecord[] = [];
    const ctx = context(
      {
        collection: step('collection'),
        outer: `${step('outer')} vn.environment.set("tok", "fresh");`,
        inner: '   \n  ',
        request: `${step('request')} vn.test("iteration", () => vn.expect(vn.info.iteration).to.equal(2));`,
      },
      'pre',
    );
    const error = await runPhaseScripts('pre', ctx, scope, working(), undefined, logs, tests);
    expect(error).toBeUndefined();
    expect(scope.get('order')).toBe('collection,outer,request,');
    expect(logs.map((l) => l.message)).toEqual(['collection', 'outer', 'request']);
    expect(tests).toEqual([{ name: 'iteration', passed: true }]);
    expect(scope.changes.filter((c) => c.key === 'tok')).toEqual([{ scope: 'environment', key: 'tok', value: 'fresh', secret: true }]);
  });

  it('stops at a failing folder script with its error record, keeping what it recorded', async () => {
    const scope = makeVariableScope();
    const logs: LogLine[] = [];
    const ctx = context(
      { outer: 'vn.variables.set("a", 1);\nconsole.log("outer");\nthrow new Error("bad folder");', request: 'vn.variables.set("b", 1);' },
      'pre',
    );
    const error = await runPhaseScripts('pre', ctx, scope, working(), undefined, logs, []);
    expect(error).toEqual({ kind: 'script', message: 'bad folder', line: 3, phase: 'pre' });
    expect(scope.get('a')).toBe('1');
    expect(scope.has('b')).toBe(false);
    expect(logs).toEqual([{ level: 'log', message: 'outer' }]);
  });

  it('says "Script failed" for an error without a message', async () => {
    const error = await runPhaseScripts('post', context({ request: 'throw "";' }, 'post'), makeVariableScope(), working(), response, [], []);
    expect(error).toEqual({ kind: 'script', message: 'Script failed', phase: 'post' });
  });

  it('hands the pre-request changes of the request on, and leaves it alone after sending', async () => {
    const w = working();
    await runPhaseScripts(
      'pre',
      context({ collection: 'vn.request.headers.upsert("X-A", "1"); vn.request.body.write("x");', request: 'vn.request.url += "?q=1";' }, 'pre'),
      makeVariableScope(),
      w,
      undefined,
      [],
      [],
    );
    expect(w).toEqual({ method: 'GET', url: '{{base}}/items?q=1', headers: [['Accept', '*/*'], ['X-A', '1']], body: 'x', bodyChanged: true });

    const tests: TestRecord[] = [];
    const after = { ...w };
    await runPhaseScripts(
      'post',
      context({ request: 'vn.test("created", () => { vn.expect(vn.response.code).to.equal(201); vn.expect(vn.response.json().id).to.equal(7); vn.expect(vn.response.responseTime).to.equal(4.5); vn.expect(vn.request.url).to.equal("{{base}}/items?q=1"); });' }, 'post'),
      makeVariableScope(),
      after,
      response,
      [],
      tests,
    );
    expect(tests).toEqual([{ name: 'created', passed: true }]);
    expect(after).toEqual(w);
  });
});
