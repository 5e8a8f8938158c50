import type { AuthConfig, VariableRow } from '../shell/documents';
import { defaultRequestData } from '../shell/documents';
import { row, workspaceState } from '../tests/support/workspace';
import { containerChain, effectiveAuth, effectiveHeadersAndAuth, mergeHeaders, requestTexts } from './chain';

const bearer: AuthConfig = { type: 'bearer', token: 't' };
const basic: AuthConfig = { type: 'basic', username: 'u', password: 'p' };

describe('effective auth', () => {
  it.each<[string, (AuthConfig | undefined)[], AuthConfig]>([
    ['request, folder inherit; collection bearer wins over project basic', [{ type: 'inherit' }, { type: 'inherit' }, bearer, basic], bearer],
    ['"none" ends the chain', [{ type: 'inherit' }, { type: 'none' }, basic], { type: 'none' }],
    ['the request itself', [basic, bearer], basic],
    ['everything inherits', [{ type: 'inherit' }, undefined, { type: 'inherit' }], { type: 'none' }],
    ['empty chain', [], { type: 'none' }],
  ])('%s', (_name, chain, auth) => {
    expect(effectiveAuth(chain)).toEqual(auth);
  });
});

describe('mergeHeaders', () => {
  it('keeps the first position of a name with the highest-precedence name and value', () => {
    const request: VariableRow[] = [row('x-trace', 'request'), row('X-New', 'r'), row('Off', 'x', { enabled: false }), row('', 'nokey')];
    const folder: VariableRow[] = [row('X-Folder', 'f'), row('X-NEW', 'folder')];
    const collection: VariableRow[] = [row('X-Coll', 'c'), row('X-Folder', 'c')];
    const project: VariableRow[] = [row('X-Trace', 'project'), row('Accept', '*/*'), row('off', 'project')];
    expect(mergeHeaders([request, folder, collection, project])).toEqual([
      row('x-trace', 'request'),
      row('Accept', '*/*'),
      row('off', 'project'),
      row('X-Coll', 'c'),
      row('X-Folder', 'f'),
      row('X-New', 'r'),
    ]);
  });

  it('takes duplicates within one list as later rows overriding earlier ones', () => {
    expect(mergeHeaders([[row('A', '1'), row('a', '2')]])).toEqual([row('a', '2')]);
  });
});

describe('chains of the workspace', () => {
  it('lists folders innermost first, then the collection and the project', () => {
    const state = workspaceState();
    expect(containerChain(state, 'r1').map((c) => `${c.kind}:${c.id}`)).toEqual([
      'folder:f-inner',
      'folder:f-outer',
      'collection:c1',
      'project:p1',
    ]);
    expect(containerChain(state, 'r2').map((c) => c.id)).toEqual(['p1']);
    expect(containerChain(state, null).map((c) => c.id)).toEqual(['p1']);
    expect(containerChain(state, 'nope').map((c) => c.id)).toEqual(['p1']);
    expect(containerChain({ ...state, projectId: null }, 'r1').map((c) => c.id)).toEqual(['f-inner', 'f-outer', 'c1']);
  });

  it('gives the request its merged headers and effective auth', () => {
    const state = workspaceState({ innerAuth: { type: 'inherit' } });
    const doc = defaultRequestData({ headers: [row('X-TRACE', 'req')] });
    const out = effectiveHeadersAndAuth(state, 'r1', doc);
    expect(out.headers.map((h) => `${h.key}=${h.value}`)).toEqual([
      'X-TRACE=req',
      'Accept=application/json',
      'X-Project=1',
      'X-Collection=1',
      'X-Folder=inner',
      'X-Inner=1',
    ]);
    expect(out.auth).toEqual({ type: 'bearer', token: '{{token}}' });
    expect(effectiveHeadersAndAuth(state, 'r2', doc).auth).toEqual({ type: 'basic', username: 'proj', password: 'pw' });
    expect(effectiveHeadersAndAuth(workspaceState({ outerAuth: { type: 'none' } }), 'r1', doc).auth).toEqual({ type: 'none' });
  });

  it('lists every text a send resolves', () => {
    const state = workspaceState({ collectionAuth: { type: 'apikey', key: '{{hk}}', value: '{{hv}}', in: 'header' } });
    const doc = defaultRequestData({
      url: '{{base}}/x',
      headers: [row('H', '{{h}}'), row('Off', '{{off}}', { enabled: false })],
      params: [row('p', '{{p}}'), row('', '{{nokey}}')],
    });
    expect(requestTexts(state, 'r1', doc)).toEqual([
      '{{base}}/x',
      '{{h}}',
      '{{p}}',
      'inner',
      '1',
      'outer',
      'collection',
      '1',
      'project',
      'application/json',
      '1',
      '{{hk}}',
      '{{hv}}',
    ]);
  });
});
