// The request editor in the browser against the real engine: a curl command
// pasted into the URL bar, the GraphQL schema browser on a real schema, and a
// multi-megabyte real-world body in the viewer.
import { readFile } from 'node:fs/promises';
import { newAssertion, newExtractor } from '../../shell/documents';
import { describe, expect, it } from 'vitest';
import { startApp, type App } from '../harness';
import { seriousViolations } from '../support/axe';
import { editorText, FIXTURES, openRequest, responsePane, send, startBodyServer } from './editorSupport';

const POLL = { timeout: 30_000 };
/** A 20 MB answer crosses the test bridge slowly (the desktop host hands it over whole). */
const SLOW = { timeout: 180_000 };

/** Puts text on the page's clipboard and pastes it into the URL field with the keyboard. */
async function pasteIntoUrl(app: App, text: string) {
  await app.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await app.page.evaluate((t) => navigator.clipboard.writeText(t), text);
  const url = app.page.getByRole('textbox', { name: 'URL', exact: true });
  await url.focus();
  await app.page.keyboard.press('Control+V');
}

async function toasted(app: App, text: string) {
  await app.page.getByText(text, { exact: true }).waitFor(POLL);
}

describe('request editor', () => {
  it('imports a curl command pasted into the URL bar and sends it; other text is ordinary input', async () => {
    const server = await startBodyServer();
    const app = await startApp();
    await openRequest(app, { url: '', scripts: { pre: '', post: 'vn.test("kept", () => {});' } });
    const raw = Buffer.from('{"ok":true}').toString('base64');
    await pasteIntoUrl(app, `curl -X POST '${server.url}/raw?ct=application/json&b64=${raw}' -H 'X-One: 1' -H 'Content-Type: text/plain' --data-raw 'a=1'`);
    await toasted(app, 'Imported cURL command');
    await expect.poll(() => app.page.getByRole('button', { name: /^Method / }).innerText()).toContain('POST');
    await send(app);
    await expect.poll(() => editorText(responsePane(app), 'Response body'), POLL).toBe('{\n  "ok": true\n}');
    await responsePane(app).getByRole('tab', { name: 'Tests 1/1' }).waitFor();
    const responseTabs = responsePane(app).getByRole('tablist', { name: 'Response sections' });
    await responseTabs.getByRole('tab').first().click();
    for (let i = 0; i < 6; i++) {
      expect(await seriousViolations(app.page, 'section[aria-label="Response"]')).toEqual([]);
      await app.page.keyboard.press('ArrowRight');
    }

    const before = await app.page.getByRole('textbox', { name: 'URL', exact: true }).inputValue();
    await pasteIntoUrl(app, 'curl -X POST -H "A: b"');
    await toasted(app, "Couldn't parse that cURL command: No URL found in cURL command");
    expect(await app.page.getByRole('textbox', { name: 'URL', exact: true }).inputValue()).toBe(before);

    await app.page.getByRole('textbox', { name: 'URL', exact: true }).fill('');
    await pasteIntoUrl(app, 'curlx https://x.test/');
    expect(await app.page.getByRole('textbox', { name: 'URL', exact: true }).inputValue()).toBe('curlx https://x.test/');
  });

  it('browses a real schema loaded by introspection and inserts a field', async () => {
    const server = await startBodyServer();
    const app = await startApp();
    await openRequest(app, {
      protocol: 'graphql',
      method: 'POST',
      url: `${server.url}/graphql`,
      body: { mode: 'graphql', graphql: { query: '', variables: '{}' } },
    });
    const schema = app.page.getByRole('complementary', { name: 'Schema' });
    await schema.getByText('Load the schema with an introspection query to browse fields. Click a field to insert it.').waitFor();
    expect(await schema.getByRole('textbox', { name: 'Find schema field' }).isDisabled()).toBe(true);
    await schema.getByRole('button', { name: 'Load schema' }).click();
    await schema.getByRole('button', { name: 'viewer: User!' }).waitFor(POLL);
    const octokit = JSON.parse(await readFile(FIXTURES.octokit.path, 'utf8')) as { __schema: { types: { name: string; fields: unknown[] | null }[] } };
    const count = (name: string) => octokit.__schema.types.find((t) => t.name === name)!.fields!.length;
    expect(await schema.getByRole('region', { name: 'Query' }).getByRole('button').count()).toBe(count('Query'));
    expect(await schema.getByRole('region', { name: 'Mutation' }).getByRole('button').count()).toBe(count('Mutation'));
    expect(await schema.getByRole('region', { name: 'Subscription' }).count()).toBe(0);
    expect(await schema.getByRole('button', { name: 'Reload' }).count()).toBe(1);

    await schema.getByRole('textbox', { name: 'Find schema field' }).fill('ADDSTAR');
    await expect.poll(() => schema.getByRole('button').allInnerTexts()).toEqual(['Reload', 'addStar: AddStarPayload']);
    await schema.getByRole('button', { name: 'addStar: AddStarPayload' }).click();
    await expect.poll(() => editorText(app.page.locator('.gql-query'), 'GraphQL query')).toBe('mutation {\n  addStar {\n    \n  }\n}');

    await app.page.getByRole('textbox', { name: 'URL', exact: true }).fill(`${server.url}/graphql?off=1`);
    await schema.getByRole('button', { name: 'Reload' }).click();
    await toasted(app, "Couldn't load the schema: Server didn't return a schema (introspection may be disabled)");
    expect(await schema.getByRole('button', { name: 'addStar: AddStarPayload' }).count()).toBe(1);
  });

  it('shows MDN’s 20 MB compatibility data formatted, to its last line', { timeout: 400_000 }, async () => {
    const server = await startBodyServer();
    const app = await startApp();
    await openRequest(app, { url: `${server.url}/file/mdn` });
    await send(app);
    const pane = responsePane(app);
    const body = pane.getByRole('textbox', { name: 'Response body', exact: true });
    await body.waitFor(SLOW);
    await expect.poll(() => pane.locator('.big-view[aria-busy]').count(), SLOW).toBe(0);
    const data = JSON.parse(await readFile(FIXTURES.mdn.path, 'utf8')) as { __meta: { version: string } };
    const rows = () => body.locator('.big-text').allTextContents();
    expect((await rows()).slice(0, 3)).toEqual(['{', '  "__meta": {', '    "timestamp": ' + JSON.stringify((data.__meta as Record<string, string>).timestamp) + ',']);
    await body.focus();
    await app.page.keyboard.press('Control+End');
    await expect.poll(async () => (await rows()).at(-1)).toBe('}');
    const lines = JSON.stringify(data, null, 2).split('\n').length;
    await expect.poll(async () => (await body.locator('.big-ln').allTextContents()).at(-1)).toBe(String(lines));
  });

  it('saves the collection settings from the sidebar and reads them back after a restart', async () => {
    const app = await startApp();
    const { project, collection } = await openRequest(app, { url: 'https://shop.test/items' });
    const page = app.page;
    const openSettings = async () => {
      await page.getByRole('treeitem', { name: /^(Shop )?API/ }).click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Collection settings…' }).click();
      return page.getByRole('dialog', { name: 'Collection settings' });
    };
    let dialog = await openSettings();
    await dialog.getByLabel('Name', { exact: true }).fill('  Shop API  ');
    await dialog.getByLabel('Description', { exact: true }).fill('The public API');
    await dialog.getByRole('tab', { name: 'Auth' }).click();
    // A collection has nothing to inherit from but the project.
    expect(await dialog.getByRole('combobox', { name: /^Type/ }).locator('option').allInnerTexts()).not.toContain('Inherit');
    await dialog.getByRole('combobox', { name: /^Type/ }).selectOption('bearer');
    expect(await seriousViolations(page, '[role="dialog"]')).toEqual([]);
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });

    await app.restart();
    const stored = (await app.read.nodes(project.id)).find((n) => n.id === collection.id)!;
    expect(stored.name).toBe('Shop API');
    expect(stored.data).toMatchObject({ description: 'The public API', auth: { type: 'bearer', token: '{{access_token}}', prefix: 'Bearer' } });
    dialog = await openSettings();
    expect(await dialog.getByRole('textbox', { name: /^Description/ }).inputValue()).toBe('The public API');
    // The request inherits what the collection now sets.
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('tablist', { name: 'Request sections' }).getByRole('tab', { name: /^Auth/ }).click();
    await page.getByText('Inherits Bearer token from collection “Shop API”.').waitFor(POLL);
  });

  it('passes axe in every section of the request, walked from the keyboard', async () => {
    const server = await startBodyServer();
    const app = await startApp();
    await openRequest(app, {
      url: `${server.url}/json?bytes=2000&indent=0`,
      method: 'POST',
      params: [{ key: 'q', value: '{{term}}', enabled: true }],
      headers: [{ key: 'Accept', value: 'application/json', enabled: true }],
      auth: {
        type: 'oauth2',
        grantType: 'authorization_code',
        tokenUrl: '',
        clientId: '{{client_id}}',
        clientSecret: '',
        clientAuth: 'body',
        tokenVar: 'access_token',
        headerPrefix: 'Bearer',
      },
      body: { mode: 'multipart', multipart: [{ id: 'm1', key: 'file', value: import.meta.filename, kind: 'file', enabled: true }] },
      scripts: { pre: '', post: 'vn.test("ok", () => {});' },
      assertions: [newAssertion('status'), newAssertion('jsonSchema')],
      extractors: [newExtractor({ path: 'token', variable: 'token' })],
      settings: { verifyTls: false },
      examples: [{ id: 'e1', name: '200 OK', status: 200, headers: [], body: '{}' }],
    });
    const page = app.page;
    const sections = page.getByRole('tablist', { name: 'Request sections' });
    await sections.getByRole('tab').first().click();
    const seen: string[] = [];
    for (let i = 0; i < 8; i++) {
      const tab = sections.locator('[role="tab"][aria-selected="true"]');
      seen.push(await tab.innerText());
      expect(await seriousViolations(page, 'section[aria-label="Request"]'), await tab.innerText()).toEqual([]);
      await page.keyboard.press('ArrowRight');
    }
    expect(seen.map((s) => s.split(/\s/)[0])).toEqual(['Params', 'Headers', 'Auth', 'Body', 'Scripts', 'Tests', 'Settings', 'Docs']);
  });
});
