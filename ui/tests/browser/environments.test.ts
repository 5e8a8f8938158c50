// The environments view against the real engine: the list and its menu, the
// new-environment dialog, the environment editor and the globals and project
// variables pages, autosave with merges, secrets, export, and the write of an
// environment whose project was switched away with a save pending.
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import type { VariableRow } from '../../shell/documents';
import { startApp, type App } from '../harness';
import { seriousViolations } from '../support/axe';

const POLL = { timeout: 15_000 };
const poll = <T>(fn: () => Promise<T>) => expect.poll(fn, POLL);
const row = (key: string, value: string, extra: Partial<VariableRow> = {}): VariableRow => ({ key, value, enabled: true, ...extra });

async function openEnvironments(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Switch project' }).waitFor();
  await page.getByRole('navigation', { name: 'Views' }).getByRole('button', { name: 'Environments' }).click();
}

const list = (page: Page) => page.getByRole('navigation', { name: 'Environments' });
const table = (page: Page, name: string) => page.getByRole('table', { name });
const tableRow = (t: Locator, i: number) => t.getByRole('row').nth(i);
const saved = (page: Page) => poll(() => page.getByRole('status').filter({ hasText: /^Saved$/ }).count()).toBeGreaterThan(0);

async function toast(page: Page, text: string): Promise<void> {
  await poll(() => page.getByRole('status').getByText(text, { exact: true }).count()).toBeGreaterThan(0);
}

/** The environment's rows as stored, by key. */
async function storedRows(app: App, projectId: string, name: string): Promise<Record<string, string>> {
  const env = (await app.read.environments(projectId)).find((e) => e.name === name);
  return Object.fromEntries((env?.variables ?? []).map((r) => [r.key, r.value]));
}

async function secretsOf(app: App, projectId: string, ownerId: string): Promise<Record<string, string>> {
  return Object.fromEntries((await app.read.secrets(projectId)).filter((s) => s.ownerId === ownerId).map((s) => [s.key, s.value]));
}

/** A project with two environments (Development active) and a request that uses base_url. */
async function shop(app: App) {
  const project = await app.seed.project({ name: 'Shop' });
  const dev = await app.seed.environment(project.id, {
    name: 'Development',
    color: '#123456',
    variables: [row('base_url', 'http://dev.test'), row('token', '', { secret: true })],
  });
  await app.seed.secret(project.id, dev.id, 'token', 's3cret');
  const prod = await app.seed.environment(project.id, {
    name: 'Production',
    kind: 'production',
    variables: [row('base_url', 'https://shop.test'), row('token', '', { secret: true })],
  });
  const api = await app.seed.collection(project.id, { name: 'Shop API' });
  await app.seed.request(api, { url: '{{ base_url }}/items' }, { name: 'Items' });
  await app.seed.kv(`lastEnv:${project.id}`, dev.id);
  return { project, dev, prod };
}

describe('environment editor', () => {
  it('edits rows and secrets with autosave, carries keys to the other environments, and explains each variable', async () => {
    const app = await startApp();
    const { project, dev } = await shop(app);
    const page = await app.open();
    await openEnvironments(page);
    await page.getByRole('heading', { name: 'Development', level: 1 }).waitFor();
    const rows = table(page, 'Environment variables');
    await poll(() => page.getByText('Used by Shop API / Items').count()).toBe(1);

    // A new row: stored in this environment, its key (without the value) in the other one.
    const ghost = tableRow(rows, 2);
    await ghost.getByLabel('Name', { exact: true }).fill('region');
    await tableRow(rows, 2).getByLabel('Value', { exact: true }).fill('eu');
    await saved(page);
    await poll(() => storedRows(app, project.id, 'Development')).toEqual({ base_url: 'http://dev.test', token: '', region: 'eu' });
    await poll(() => storedRows(app, project.id, 'Production')).toEqual({ base_url: 'https://shop.test', token: '', region: '' });

    // A renamed key is renamed everywhere, values kept.
    await tableRow(rows, 0).getByLabel('Name', { exact: true }).fill('api_url');
    await poll(() => storedRows(app, project.id, 'Production')).toEqual({ api_url: 'https://shop.test', token: '', region: '' });
    await poll(() => page.getByText('Not used by any request').count()).toBeGreaterThan(0);

    // A secret's value goes to the secret store only; the record keeps its colour.
    await tableRow(rows, 1).getByLabel('Value', { exact: true }).fill('n3w-secret');
    await poll(() => secretsOf(app, project.id, dev.id)).toEqual({ token: 'n3w-secret' });
    const stored = (await app.read.environments(project.id)).find((e) => e.id === dev.id)!;
    expect(stored.variables.find((r) => r.key === 'token')?.value).toBe('');
    expect(stored.color).toBe('#123456');

    // Problems, one line per row.
    await tableRow(rows, 3).getByLabel('Name', { exact: true }).fill('region');
    const problems = page.getByRole('list', { name: 'Variable problems' });
    await poll(() => problems.getByRole('listitem').allTextContents()).toEqual([
      'Row 3: "region" is defined more than once; only the first enabled row is used',
      'Row 4: "region" is defined more than once; only the first enabled row is used',
    ]);
    await tableRow(rows, 3).getByLabel('Name', { exact: true }).fill('base url');
    await poll(() => problems.getByRole('listitem').allTextContents()).toEqual(['Row 4: "base url" has spaces or braces, so {{base url}} can\'t resolve']);

    // Shadowing: a project variable also in the active environment.
    await list(page).getByRole('button', { name: 'Project variables' }).click();
    const projectRows = table(page, 'Project variables');
    await tableRow(projectRows, 0).getByLabel('Name', { exact: true }).fill('region');
    await tableRow(projectRows, 0).getByLabel('Value', { exact: true }).fill('us');
    await poll(() => page.getByText('Overridden by Environment').count()).toBe(1);
    await poll(async () => (await app.read.projects()).find((p) => p.id === project.id)?.data.variables).toEqual([
      expect.objectContaining({ key: 'region', value: 'us' }),
    ]);
    await list(page).getByRole('button', { name: /^Development/ }).click();
    await poll(() => page.getByText('Overrides Project').count()).toBe(1);
    expect(await seriousViolations(page, '.frame-main')).toEqual([]);
  });

  it('merges a change made elsewhere with unsaved edits, and keeps typing done during a save', async () => {
    const app = await startApp();
    const { project, dev } = await shop(app);
    const page = await app.open();
    await openEnvironments(page);
    const rows = table(page, 'Environment variables');
    await tableRow(rows, 0).waitFor();

    // The editor's save fails, so its edit stays unsaved while the list's menu changes the kind.
    const healed = app.failRpc('environments.upsert', { code: 'db', message: 'database is locked' }, 1);
    await tableRow(rows, 0).getByLabel('Value', { exact: true }).fill('http://mine.test');
    await toast(page, "Couldn't save changes — database is locked");
    await poll(() => page.getByRole('status').filter({ hasText: "Couldn't save" }).count()).toBeGreaterThan(0);
    healed();
    await list(page).getByRole('button', { name: /^Development/ }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Set kind' }).click();
    await page.getByRole('menuitem', { name: 'Staging' }).click();
    await poll(async () => (await app.read.environments(project.id)).find((e) => e.id === dev.id)?.kind).toBe('staging');
    await tableRow(rows, 2).getByLabel('Name', { exact: true }).fill('extra');
    await saved(page);
    const env = (await app.read.environments(project.id)).find((e) => e.id === dev.id)!;
    expect(env.kind).toBe('staging');
    expect(Object.fromEntries(env.variables.map((r) => [r.key, r.value]))).toEqual({ base_url: 'http://mine.test', token: '', extra: '' });
    await poll(() => page.getByRole('radio', { name: 'Staging' }).getAttribute('aria-checked')).toBe('true');

    // A save held by the engine: what is typed meanwhile is saved next, nothing lost.
    const release = app.holdRpc('environments.upsert');
    await tableRow(rows, 0).getByLabel('Value', { exact: true }).fill('http://first.test');
    await poll(() => page.getByRole('status').filter({ hasText: 'Saving…' }).count()).toBeGreaterThan(0);
    await tableRow(rows, 2).getByLabel('Value', { exact: true }).fill('typed meanwhile');
    release();
    await poll(() => storedRows(app, project.id, 'Development')).toEqual({ base_url: 'http://first.test', token: '', extra: 'typed meanwhile' });

    // Two editors of one environment: leaving runs the pending save, the next editor builds on it.
    await tableRow(rows, 0).getByLabel('Value', { exact: true }).fill('http://left.test');
    await list(page).getByRole('button', { name: 'Globals' }).click();
    await list(page).getByRole('button', { name: /^Development/ }).click();
    await expect.poll(() => tableRow(rows, 0).getByLabel('Value', { exact: true }).inputValue(), POLL).toBe('http://left.test');
    await tableRow(rows, 2).getByLabel('Value', { exact: true }).fill('second editor');
    await poll(() => storedRows(app, project.id, 'Development')).toEqual({ base_url: 'http://left.test', token: '', extra: 'second editor' });
  });

  it('writes a pending edit when the project is switched away, from the stored record, without blanking the secret', async () => {
    const app = await startApp({ clock: '2030-01-01T00:00:00Z' });
    const { project, dev } = await shop(app);
    await app.seed.project({ name: 'Other' });
    const page = await app.open();
    await openEnvironments(page);
    const rows = table(page, 'Environment variables');
    await tableRow(rows, 0).waitFor();
    // Time stands still, so the edits stay pending until the editor closes.
    await page.clock.pauseAt(new Date('2030-01-02T00:00:00Z'));
    await tableRow(rows, 0).getByLabel('Value', { exact: true }).fill('http://switched.test');
    await tableRow(rows, 1).getByLabel('Value', { exact: true }).fill('');
    await page.getByRole('button', { name: 'Switch project' }).click();
    await page.getByRole('menuitem', { name: 'Other' }).click();
    await page.getByRole('button', { name: 'Switch project' }).getByText('Other').waitFor();
    await poll(() => storedRows(app, project.id, 'Development')).toEqual({ base_url: 'http://switched.test', token: '' });
    const env = (await app.read.environments(project.id)).find((e) => e.id === dev.id)!;
    expect(env).toMatchObject({ name: 'Development', kind: 'development', color: '#123456', sort: 0 });
    expect(await secretsOf(app, project.id, dev.id)).toEqual({ token: 's3cret' });
    await page.clock.resume();
  });
});

describe('environment list and dialog', () => {
  it('shows the empty page without an active environment, creates, renames, duplicates and deletes environments', async () => {
    const app = await startApp();
    const { project } = await shop(app);
    const page = await app.open();
    await openEnvironments(page);
    await page.getByRole('button', { name: 'Switch environment' }).click();
    await page.getByRole('menuitem', { name: 'No environment' }).click();
    await page.getByText('No environments yet', { exact: true }).waitFor();

    // The dialog opens from the empty page also with the sidebar hidden.
    await page.keyboard.press('Control+b');
    await poll(() => list(page).count()).toBe(0);
    await page.getByRole('button', { name: 'New environment' }).click();
    const dialog = page.getByRole('dialog', { name: 'New environment' });
    const create = dialog.getByRole('button', { name: 'Create environment' });
    expect(await create.isDisabled()).toBe(true);
    await dialog.getByLabel('Name', { exact: true }).fill('  Staging EU ');
    await dialog.getByRole('radio', { name: 'Staging' }).click();
    expect(await seriousViolations(page, '[role="dialog"]')).toEqual([]);
    await create.click();
    await page.getByRole('heading', { name: 'Staging EU', level: 1 }).waitFor();
    const created = (await app.read.environments(project.id)).find((e) => e.name === 'Staging EU')!;
    expect(created.kind).toBe('staging');
    expect(created.variables.map((r) => [r.key, r.value, r.secret === true])).toEqual([
      ['base_url', '', false],
      ['token', '', true],
    ]);

    // The menu: duplicate (with the secret value), rename, delete after the question.
    await page.keyboard.press('Control+b');
    await list(page).getByRole('button', { name: /^Development/ }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Duplicate' }).click();
    await page.getByRole('heading', { name: 'Development copy', level: 1 }).waitFor();
    const copy = (await app.read.environments(project.id)).find((e) => e.name === 'Development copy')!;
    expect(await secretsOf(app, project.id, copy.id)).toEqual({ token: 's3cret' });

    await list(page).getByRole('button', { name: /^Development copy/ }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Rename…' }).click();
    const ask = page.getByRole('dialog', { name: 'Rename environment' });
    await ask.getByRole('textbox').fill('Dev two');
    await ask.getByRole('button', { name: 'Rename' }).click();
    await poll(async () => (await app.read.environments(project.id)).map((e) => e.name).sort()).toEqual([
      'Dev two',
      'Development',
      'Production',
      'Staging EU',
    ]);

    await list(page).getByRole('button', { name: /^Dev two/ }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Delete…' }).click();
    await page.getByRole('dialog', { name: 'Delete Dev two?' }).getByRole('button', { name: 'Delete environment' }).click();
    await poll(async () => (await app.read.environments(project.id)).some((e) => e.name === 'Dev two')).toBe(false);
    expect(await app.read.secrets(project.id)).not.toContainEqual(expect.objectContaining({ ownerId: copy.id }));

    // Double click makes an environment active.
    await list(page).getByRole('button', { name: /^Production/ }).dblclick();
    await page.getByRole('button', { name: 'Switch environment' }).getByText('Production').waitFor();
    await poll(() => list(page).getByRole('button', { name: /^Production/ }).getByText('Active').count()).toBe(1);
  });

  it('exports an environment as a Postman file with secret values blank', async () => {
    const app = await startApp();
    const project = await app.seed.project({ name: 'Shop' });
    const env = await app.seed.environment(project.id, {
      name: 'Prod EU',
      kind: 'production',
      variables: [row('base_url', 'https://eu.shop.test'), row('token', '', { secret: true })],
    });
    await app.seed.secret(project.id, env.id, 'token', 's3cret');
    const target = join(app.dataDir, 'export.json');
    app.host.answer('dialog:save', target);
    const page = await app.open();
    await openEnvironments(page);
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    await toast(page, 'Environment exported. Secret values are left blank.');
    expect(app.host.calls('dialog:save')).toEqual([
      expect.objectContaining({ defaultPath: 'prod-eu.postman_environment.json', filters: [{ name: 'Postman environment', extensions: ['json'] }] }),
    ]);
    const doc = JSON.parse(await readFile(target, 'utf8')) as { name: string; values: { key: string; value: string }[] };
    expect(doc.name).toBe('Prod EU');
    expect(doc.values.map((v) => [v.key, v.value])).toEqual([
      ['base_url', 'https://eu.shop.test'],
      ['token', ''],
    ]);
  });
});

