// The Import and Export project dialogs in the built interface, against the
// real engine: paste and file imports, new and merged projects, preview
// errors, and workspace, Postman and OpenAPI files written through the
// engine's fs.writeText, cancelled saves included.
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startApp, type App } from '../harness';
import { openApiFindings, postmanFindings } from '../support/validators';

const require = createRequire(import.meta.url);
const poll = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 15_000, interval: 50 });
let dir = '';

beforeAll(async () => {
  dir = await mkdtemp(join(tmpdir(), 'velkin-transfer-'));
});
afterAll(async () => {
  if (dir) await rm(dir, { recursive: true, force: true });
});

const COLLECTION = JSON.stringify({
  info: { name: 'Pet shop', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
  variable: [{ key: 'token', value: 'pm-secret-value', type: 'secret' }],
  item: [
    { name: 'Pets', item: [{ name: 'List pets', request: { method: 'GET', url: 'https://pets.test/pets' } }] },
    { name: 'Add pet', request: { method: 'POST', url: 'https://pets.test/pets', body: { mode: 'raw', raw: '{"a":1}', options: { raw: { language: 'json' } } } } },
  ],
});

const OPENAPI = `openapi: 3.0.3
info: {title: Inventory, version: '2'}
servers: [{url: 'https://inv.test/v1/'}]
paths:
  /items:
    get: {summary: List items, tags: [items], responses: {'200': {description: OK}}}
    post: {summary: Add item, tags: [items]}
`;

async function openImport(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Switch project' }).click();
  await page.getByRole('menuitem', { name: 'Import…' }).click();
  await poll(() => page.getByRole('dialog', { name: 'Import' }).isVisible()).toBe(true);
}

async function openExport(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Switch project' }).click();
  await page.getByRole('menuitem', { name: 'Export project…' }).click();
  await poll(() => page.getByRole('dialog', { name: 'Export project' }).isVisible()).toBe(true);
}

async function paste(page: Page, text: string): Promise<void> {
  const dialog = page.getByRole('dialog', { name: 'Import' });
  await dialog.getByRole('radio', { name: 'Paste' }).click();
  await dialog.getByLabel('Paste JSON, YAML or a cURL command').fill(text);
  await dialog.getByRole('button', { name: 'Preview' }).click();
}

async function toast(page: Page, text: string): Promise<void> {
  await poll(() => page.getByRole('status').getByText(text, { exact: true }).count()).toBeGreaterThan(0);
}

async function seeded(): Promise<{ app: App; page: Page; projectId: string }> {
  const app = await startApp();
  const project = await app.seed.project({ name: 'Home' });
  const api = await app.seed.collection(project.id, { name: 'Home API' });
  await app.seed.request(api, { url: 'https://home.test/' }, { name: 'Root' });
  const page = await app.open();
  await poll(() => page.getByRole('button', { name: 'Switch project' }).isVisible()).toBe(true);
  return { app, page, projectId: project.id };
}

async function axeSerious(page: Page): Promise<string[]> {
  const source = await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');
  // Run by the driver: the page's policy refuses inline script tags.
  await page.evaluate(source);
  return page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run(ctx: unknown): Promise<{ violations: Array<{ id: string; impact: string }> }> } }).axe;
    const result = await axe.run(document.querySelector('[role="dialog"]'));
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${(v as unknown as { nodes: Array<{ html: string; failureSummary: string }> }).nodes.map((n) => n.html.slice(0, 120) + ' ' + n.failureSummary).join(' | ')}`);
  });
}

describe('Import dialog', () => {
  it('imports a pasted collection twice as two new projects, without its secret', async () => {
    const { app, page } = await seeded();
    for (const round of [1, 2]) {
      await openImport(page);
      await paste(page, COLLECTION);
      const dialog = page.getByRole('dialog', { name: 'Import' });
      await poll(() => dialog.getByText('1 project(s), 1 collections, 1 folders, 2 requests, 0 environments').isVisible()).toBe(true);
      if (round === 1) expect(await axeSerious(page)).toEqual([]);
      await dialog.getByRole('button', { name: 'Import as new project' }).click();
      await toast(page, 'Imported 2 requests from Postman collection.');
      await poll(() => dialog.isVisible()).toBe(false);
    }
    const projects = (await app.read.projects()).filter((p) => p.name === 'Pet shop');
    expect(projects).toHaveLength(2);
    expect(projects[0]!.id).not.toBe(projects[1]!.id);
    for (const p of projects) {
      const bundle = await app.read.bundle(p.id);
      expect(bundle.nodes.map((n) => n.name).sort()).toEqual(['Add pet', 'List pets', 'Pet shop', 'Pets']);
      expect(JSON.stringify(bundle)).not.toContain('pm-secret-value');
      expect(await app.read.secrets(p.id)).toEqual([]);
    }
  });

  it('reads a chosen file and merges it into the open project', async () => {
    const { app, page, projectId } = await seeded();
    const path = join(dir, 'inventory.yaml');
    await writeFile(path, `\ufeff${OPENAPI}`);
    app.host.answer('dialog:open', path);
    await openImport(page);
    const dialog = page.getByRole('dialog', { name: 'Import' });
    await dialog.getByRole('radio', { name: 'File' }).click();
    await dialog.getByRole('button', { name: 'Choose file' }).click();
    await poll(() => dialog.getByRole('heading', { name: 'OpenAPI' }).isVisible()).toBe(true);
    await dialog.getByRole('button', { name: 'Add to current project' }).click();
    await toast(page, 'Imported 2 requests from OpenAPI.');
    const bundle = await app.read.bundle(projectId);
    expect(bundle.project.name).toBe('Home');
    expect(bundle.nodes.filter((n) => n.parentId === null).map((n) => [n.name, n.sort])).toEqual([['Home API', 0], ['Inventory', 1]]);
    expect(bundle.environments.map((e) => e.variables[0]!.value)).toEqual(['https://inv.test/v1']);
    const [args] = app.host.calls('dialog:open');
    expect(args).toMatchObject({ title: 'Choose an API file', filters: [{ name: 'API files', extensions: ['json', 'yaml', 'yml', 'txt', 'sh', 'har'] }] });
  });

  it('shows why an input cannot be read, and a file that cannot be read', async () => {
    const { app, page } = await seeded();
    await openImport(page);
    await paste(page, 'hello there');
    const dialog = page.getByRole('dialog', { name: 'Import' });
    await poll(() => dialog.getByRole('alert').textContent()).toMatch(/^Couldn't recognise this input\. Supported:/);
    await dialog.getByRole('button', { name: 'Back' }).click();
    await dialog.getByLabel('Paste JSON, YAML or a cURL command').fill('{"info":{"schema":"postman v2"},"item":7}');
    await dialog.getByRole('button', { name: 'Preview' }).click();
    await poll(() => dialog.getByRole('alert').textContent()).toBe(
      "Couldn't read this postman collection: Not a Postman collection: expected info and item",
    );
    await dialog.getByRole('button', { name: 'Back' }).click();
    app.host.answer('dialog:open', join(dir, 'missing.json'));
    await dialog.getByRole('radio', { name: 'File' }).click();
    await dialog.getByRole('button', { name: 'Choose file' }).click();
    await poll(() => dialog.getByRole('alert').textContent()).toMatch(/^Couldn't read that file: /);
  });

  it('saves a pasted cURL command into a collection', async () => {
    const { app, page, projectId } = await seeded();
    await openImport(page);
    await paste(page, "curl -X PUT https://home.test/items/7 -H 'X-Trace: 1' --json '{\"a\":1}'");
    const dialog = page.getByRole('dialog', { name: 'Import' });
    await poll(() => dialog.getByText('3 headers, body mode json.').isVisible()).toBe(true);
    await dialog.getByRole('button', { name: 'Save to collection' }).click();
    await toast(page, 'Request saved to the collection.');
    const saved = (await app.read.requests(projectId)).get('PUT home.test/items/7');
    expect(saved?.data).toMatchObject({ method: 'PUT', url: 'https://home.test/items/7', body: { mode: 'json', raw: '{"a":1}' } });
  });
});

describe('Export project dialog', () => {
  async function withSecrets(): Promise<{ app: App; page: Page; projectId: string }> {
    const app = await startApp();
    const project = await app.seed.project({ name: 'Shop & Co' });
    await app.seed.environment(project.id, { name: 'Prod', variables: [{ key: 'base_url', value: 'https://shop.test', enabled: true }, { key: 'token', value: 'env-secret', enabled: true, secret: true }] });
    const one = await app.seed.collection(project.id, { name: 'Orders' });
    const two = await app.seed.collection(project.id, { name: 'Users' });
    await app.seed.request(one, { method: 'GET', url: '{{base_url}}/orders/:id', auth: { type: 'bearer', token: 'literal-token' } }, { name: 'Get order' });
    await app.seed.request(two, { method: 'POST', url: '{{base_url}}/users', body: { mode: 'json', raw: '{"name":"x"}' } }, { name: 'Add user' });
    const page = await app.open();
    await poll(() => page.getByRole('button', { name: 'Switch project' }).isVisible()).toBe(true);
    return { app, page, projectId: project.id };
  }

  it('writes the workspace file through the engine, redacted', async () => {
    const { app, page } = await withSecrets();
    const target = join(dir, 'shop.velkin.json');
    app.host.answer('dialog:save', target);
    await openExport(page);
    expect(await axeSerious(page)).toEqual([]);
    await page.getByRole('dialog', { name: 'Export project' }).getByRole('button', { name: 'Export' }).click();
    await toast(page, 'Workspace exported.');
    const [args] = app.host.calls('dialog:save');
    expect(args).toMatchObject({ defaultPath: 'Shop_Co.velkin.json', filters: [{ name: 'JSON', extensions: ['json'] }] });
    const text = await readFile(target, 'utf8');
    expect(text.endsWith('}\n')).toBe(true);
    const file = JSON.parse(text) as { format: string; projects: unknown[] };
    expect(file.format).toBe('velkin-workspace');
    expect(text).not.toMatch(/env-secret|literal-token/);
  });

  it('writes nothing and closes quietly when the save is cancelled', async () => {
    const { app, page } = await withSecrets();
    await openExport(page);
    const dialog = page.getByRole('dialog', { name: 'Export project' });
    await dialog.getByRole('button', { name: 'Export' }).click();
    await poll(() => dialog.isVisible()).toBe(false);
    expect(app.host.calls('dialog:save')).toHaveLength(1);
    expect(await page.getByRole('status').textContent()).toBe('');
  });

  it('writes one Postman file per collection and counts a cancelled one out', async () => {
    const { app, page } = await withSecrets();
    const first = join(dir, 'orders.postman_collection.json');
    let asked = 0;
    app.host.answer('dialog:save', () => (asked++ === 0 ? first : null));
    await openExport(page);
    const dialog = page.getByRole('dialog', { name: 'Export project' });
    await dialog.getByRole('radio', { name: 'Postman collection v2.1' }).click();
    await dialog.getByRole('button', { name: 'Export' }).click();
    await toast(page, 'Exported 1 collection(s) to Postman; 2 notes in the export.');
    const collection = JSON.parse(await readFile(first, 'utf8')) as { info: { name: string } };
    expect(collection.info.name).toBe('Orders');
    expect(postmanFindings(collection)).toEqual([]);
    expect(JSON.stringify(collection)).not.toMatch(/env-secret|literal-token/);
  });

  it('builds the OpenAPI document with its report and saves it', async () => {
    const { app, page } = await withSecrets();
    const target = join(dir, 'shop.openapi.json');
    app.host.answer('dialog:save', target);
    await openExport(page);
    const dialog = page.getByRole('dialog', { name: 'Export project' });
    await dialog.getByRole('radio', { name: 'OpenAPI 3.1' }).click();
    await dialog.getByRole('radio', { name: 'JSON' }).click();
    const report = dialog.getByRole('region', { name: 'Export report' });
    await poll(() => report.getByText('2 operations, 2 notes').isVisible()).toBe(true);
    expect(await axeSerious(page)).toEqual([]);
    await dialog.getByRole('button', { name: 'Save file' }).click();
    await toast(page, 'OpenAPI exported: 2 operations.');
    await poll(() => dialog.getByText('Saved 2 operations, 2 notes.').isVisible()).toBe(true);
    const doc = JSON.parse(await readFile(target, 'utf8')) as { servers: Array<{ variables: Record<string, { default: string }> }> };
    expect(doc.servers[0]!.variables.base_url!.default).toBe('https://shop.test');
    expect(await openApiFindings(doc)).toEqual([]);
    await dialog.getByRole('button', { name: 'Done' }).click();
    await poll(() => dialog.isVisible()).toBe(false);
    expect(existsSync(target)).toBe(true);
  });
});
