// What the request editor's browser tests share: the body server of
// tests/servers, and a workspace with one request open in its tab.
import { spawn } from 'node:child_process';
import { resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { onTestFinished } from 'vitest';
import type { Locator } from 'playwright-core';
import { canonicalJson } from '../../shell/tabs/canonical';
import { newId, type CollectionNode, type Project, type RequestData, type RequestNode } from '../../shell/documents';
import type { App } from '../harness';

const SERVER = resolve(import.meta.dirname, '../../../tests/servers/body_server.mjs');
const MODULES = resolve(import.meta.dirname, '../../node_modules');

/** Real-world files the body server serves under /file/<name>. */
export const FIXTURES = {
  /** MDN's browser compatibility data: about 20 MB of minified JSON. */
  mdn: { path: `${MODULES}/@mdn/browser-compat-data/data.json`, type: 'application/json' },
  /** GitHub's GraphQL schema as an introspection result. */
  octokit: { path: `${MODULES}/@octokit/graphql-schema/schema.json`, type: 'application/json' },
};

export interface BodyServer {
  url: string;
  close(): Promise<void>;
}

/** The body server; closed when the test ends (or by the caller outside a test). */
export async function startBodyServer(): Promise<BodyServer> {
  const args = [SERVER, ...Object.entries(FIXTURES).map(([name, f]) => `${name}=${f.path}=${f.type}`), '--schema', FIXTURES.octokit.path];
  const child = spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise<void>((done) => child.once('exit', () => done()));
  const line = await new Promise<string>((ok, fail) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (l) => {
      lines.close();
      ok(l);
    });
    child.once('exit', (code) => fail(new Error(`body server ended (${code}) before it listened`)));
  });
  const { port } = JSON.parse(line) as { port: number };
  const server = {
    url: `http://127.0.0.1:${port}`,
    async close() {
      child.stdin.end();
      await exited;
    },
  };
  try {
    onTestFinished(() => server.close());
  } catch {
    // outside a test: the caller closes it
  }
  return server;
}

export interface OpenRequest {
  project: Project;
  collection: CollectionNode;
  request: RequestNode;
}

/** Project "Shop", collection "API" and request "Req" with the data, open in the active tab; then the page. */
export async function openRequest(app: App, data: Partial<RequestData>, name = 'Req'): Promise<OpenRequest> {
  const project = await app.seed.project({ name: 'Shop' });
  const collection = await app.seed.collection(project.id, { name: 'API' });
  const request = await app.seed.request(collection, data, { name });
  const tab = { id: newId(), nodeId: request.id, name, doc: request.data, saved: canonicalJson(request.data) };
  await app.seed.kv(`tabs:${project.id}`, { tabs: [tab], activeId: tab.id, recent: [] });
  await app.seed.kv('lastProject', project.id);
  await app.open();
  return { project, collection, request };
}

export function responsePane(app: App): Locator {
  return app.page.getByRole('region', { name: 'Response' });
}

export async function send(app: App): Promise<void> {
  await app.page.getByRole('button', { name: 'Send', exact: true }).click();
}

/** The lines an editor has drawn, by its label. */
export async function editorText(pane: Locator, label: string): Promise<string> {
  return pane.getByRole('textbox', { name: label, exact: true }).innerText();
}
