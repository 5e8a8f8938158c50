// The in-memory engine the stores' tests use must answer as the real one
// does: one call script runs through both and every answer is compared.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { EngineProcess } from './engine';
import { FakeEngine } from './fakeEngine';

const secretRow = (key: string, value: string) => ({ key, value, enabled: true, secret: true });
const plainRow = (key: string, value: string) => ({ key, value, enabled: true });
const project = (id: string, name: string, sort: number) => ({
  id,
  name,
  sort,
  data: { variables: [secretRow('token', 'shh'), plainRow('host', 'api.test')] },
});
const environment = (id: string, projectId: string, sort: number) => ({
  id,
  projectId,
  name: `env ${id}`,
  kind: 'development',
  sort,
  variables: [secretRow('key', 'hidden'), plainRow('base', 'https://api.test')],
});
const node = (id: string, parentId: string | null, kind: string, sort: number) => ({
  id,
  projectId: 'p1',
  parentId,
  kind,
  name: `node ${id}`,
  sort,
  data: kind === 'request' ? { url: `https://api.test/${id}` } : { variables: [secretRow('pw', 'x')] },
});

const SCRIPT: [string, Record<string, unknown> | undefined][] = [
  ['projects.list', undefined],
  ['projects.upsert', project('p1', 'One', 2)],
  ['projects.upsert', project('p2', 'Two', 1)],
  ['projects.upsert', project('p0', 'Zero', 1)],
  ['projects.list', undefined],
  ['environments.upsert', environment('e1', 'p1', 1)],
  ['environments.upsert', environment('e2', 'p1', 0)],
  ['environments.upsert', environment('e3', 'p2', 0)],
  ['environments.list', { projectId: 'p1' }],
  ['nodes.upsert', node('c1', null, 'collection', 0)],
  ['nodes.upsertMany', { nodes: [node('f1', 'c1', 'folder', 1), node('r1', 'f1', 'request', 3), node('r2', 'c1', 'request', 2)] }],
  ['nodes.list', { projectId: 'p1' }],
  ['secrets.set', { projectId: 'p1', ownerId: 'c1', key: 'pw', value: 'x' }],
  ['secrets.set', { projectId: 'p1', ownerId: 'f1', key: 'pw', value: 'y' }],
  ['secrets.set', { projectId: 'p1', ownerId: 'e1', key: 'key', value: 'hidden' }],
  ['secrets.set', { projectId: 'p1', ownerId: 'e2', key: 'key', value: 'gone soon' }],
  ['secrets.set', { projectId: 'p1', ownerId: 'e2', key: 'key', value: null }],
  ['secrets.set', { projectId: 'p2', ownerId: 'e3', key: 'key', value: 'other project' }],
  ['secrets.list', { projectId: 'p1' }],
  ['kv.get', { key: 'tabs:p2' }],
  ['kv.set', { key: 'tabs:p2', value: { open: ['r1'], active: 'r1' } }],
  ['kv.set', { key: 'lastEnv:p2', value: 'e3' }],
  ['kv.set', { key: 'note', value: [1, 'two', null] }],
  ['kv.get', { key: 'tabs:p2' }],
  ['kv.get', { key: 'note' }],
  ['kv.set', { key: 'note', value: null }],
  ['kv.get', { key: 'note' }],
  ['bundle.get', { projectId: 'p1' }],
  ['bundle.get', { projectId: 'missing' }],
  ['nodes.delete', { id: 'f1' }],
  ['environments.delete', { id: 'e1' }],
  ['nodes.list', { projectId: 'p1' }],
  ['secrets.list', { projectId: 'p1' }],
  ['bundle.put', { project: project('p1', 'One again', 2), environments: [environment('e9', 'p1', 0)], nodes: [node('r9', null, 'request', 0)] }],
  ['bundle.get', { projectId: 'p1' }],
  ['secrets.list', { projectId: 'p1' }],
  [
    'bundle.put',
    {
      project: project('p3', 'Three', 3),
      environments: [],
      nodes: [],
      secrets: [{ ownerId: 'p3', key: 'token', value: 'copied' }],
    },
  ],
  ['secrets.list', { projectId: 'p3' }],
  ['projects.delete', { id: 'p2' }],
  ['projects.list', undefined],
  ['environments.list', { projectId: 'p2' }],
  ['secrets.list', { projectId: 'p2' }],
  ['kv.get', { key: 'tabs:p2' }],
  ['kv.get', { key: 'lastEnv:p2' }],
  ['no.such', {}],
];

type Caller = { call(method: string, params?: unknown): Promise<unknown> };

/** Every answer of the script in order; secret lists in a fixed order, which the engine does not promise. */
async function run(engine: Caller): Promise<unknown[]> {
  const answers: unknown[] = [];
  for (const [method, params] of SCRIPT) {
    try {
      let ok = await engine.call(method, params ?? {});
      if (method === 'secrets.list' && Array.isArray(ok))
        ok = [...(ok as { ownerId: string; key: string }[])].sort((a, b) =>
          `${a.ownerId}\0${a.key}`.localeCompare(`${b.ownerId}\0${b.key}`),
        );
      answers.push({ method, ok });
    } catch (err) {
      answers.push({ method, error: (err as { code?: string }).code });
    }
  }
  return answers;
}

describe('the stores’ in-memory engine', () => {
  let real: EngineProcess;
  beforeAll(async () => {
    real = await EngineProcess.start();
  });
  afterAll(async () => {
    await real.stop();
  });

  it('answers a script of data calls exactly as the engine does', async () => {
    const expected = await run(real);
    const actual = await run(new FakeEngine());
    expect(actual).toEqual(expected);
    // The script reaches the cases it is for.
    expect(expected.at(-1)).toEqual({ method: 'no.such', error: 'unknown_method' });
    expect(expected.filter((a) => JSON.stringify(a).includes('"value":"shh"'))).toEqual([]);
  });
});
