// A page that runs the export jobs of a generated project both in the
// transfer worker and on the page itself, for worker.chromium.test.ts.
import { delivered, runJob } from '../jobs';
import type { JobName } from '../jobs';
import { runTransferJob } from '../worker';
import type { Bundle, Node } from '../../shell/documents';
import { defaultProjectData, defaultRequestData } from '../../shell/documents';

/** Requests in folders, each with a JSON body and saved examples; texts outside Latin-1 and a raw U+0000 included. */
function project(requests: number): Bundle {
  const nodes: Node[] = [{ id: 'c', projectId: 'p', parentId: null, kind: 'collection', name: 'Café ☕', sort: 0, data: { variables: [], auth: { type: 'bearer', token: '{{token}}' }, headers: [], scripts: { pre: '', post: '' } } }];
  for (let f = 0; f < 10; f++) nodes.push({ id: `f${f}`, projectId: 'p', parentId: 'c', kind: 'folder', name: `Area ${f}`, sort: f, data: { auth: { type: 'inherit' }, headers: [], scripts: { pre: '', post: '' } } });
  for (let r = 0; r < requests; r++) {
    const body = { id: r, name: `Item ${r} — ünïcode 🎉`, raw: `zero\u0000byte ${r}`, tags: ['a', 'b'], owner: { email: `u${r}@example.test` } };
    nodes.push({
      id: `r${r}`,
      projectId: 'p',
      parentId: `f${r % 10}`,
      kind: 'request',
      name: `Update item ${r}`,
      sort: r,
      data: defaultRequestData({
        method: ['GET', 'POST', 'PUT'][r % 3]!,
        url: `{{base_url}}/items${r}/:id`,
        pathParams: [{ key: 'id', value: String(r), enabled: true }],
        body: { mode: 'json', raw: JSON.stringify(body, null, 2) },
        examples: [{ id: `e${r}`, name: 'OK', status: 200, headers: [{ key: 'Content-Type', value: 'application/json', enabled: true }], body: JSON.stringify({ ...body, padding: 'x'.repeat(400) }) }],
      }),
    });
  }
  return {
    project: { id: 'p', name: 'Big', sort: 0, data: defaultProjectData() },
    environments: [{ id: 'e', projectId: 'p', name: 'Dev', kind: 'development', sort: 0, variables: [{ key: 'base_url', value: 'https://api.example.test', enabled: true }] }],
    nodes,
  };
}

/** Each export of the project from the worker and from the page, with the length of the worker's texts. */
async function compare(requests: number) {
  const bundle = project(requests);
  const here = (job: JobName, ...args: unknown[]) => {
    const reply = runJob({ id: 0, job, args });
    if ('error' in reply) throw new Error(reply.error);
    return delivered(reply.ok);
  };
  const time = '2024-01-01T00:00:00.000Z';
  const out: Array<{ job: string; same: boolean; chars: number }> = [];
  const add = (job: string, fromWorker: unknown, fromPage: unknown, chars: number) =>
    out.push({ job, same: JSON.stringify(fromWorker) === JSON.stringify(fromPage), chars });
  const workspace = await runTransferJob('workspace', [bundle], time);
  add('workspace', workspace, here('workspace', [bundle], time), workspace.length);
  const postman = await runTransferJob('postman', bundle);
  add('postman', postman, here('postman', bundle), postman.reduce((n, f) => n + f.text.length, 0));
  for (const format of ['yaml', 'json'] as const) {
    const openapi = await runTransferJob('openapi', bundle, { environmentId: 'e' }, format);
    add(`openapi ${format}`, openapi, here('openapi', bundle, { environmentId: 'e' }, format), openapi.text.length);
  }
  return out;
}

Object.assign(window, { compare });
