// The project settings page against the real engine: every section edited
// and read back over rpc, a backup made and restored, and the command-line
// section with the host's commands stubbed.
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { Project } from '../../shell/documents';
import { startApp, type App } from '../harness';
import { seriousViolations } from '../support/axe';

const POLL = { timeout: 15_000 };
const poll = <T>(fn: () => Promise<T>) => expect.poll(fn, POLL);

async function toast(page: Page, text: string): Promise<void> {
  await poll(() => page.getByRole('status').getByText(text, { exact: true }).count()).toBeGreaterThan(0);
}

async function openSettings(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Switch project' }).waitFor();
  await page.getByRole('navigation', { name: 'Views' }).getByRole('button', { name: 'Project settings' }).click();
  await page.getByRole('heading', { name: 'Project settings', level: 1 }).waitFor();
}

async function stored(app: App, id: string): Promise<Project> {
  return (await app.read.projects()).find((p) => p.id === id)!;
}

const section = (page: Page, name: string) => page.getByRole('region', { name });

describe('project settings', () => {
  it('edits, checks and saves every section, and writes no token flow just for opening', async () => {
    const app = await startApp();
    const project = await app.seed.project({ name: 'My API' });
    const api = await app.seed.collection(project.id, { name: 'Auth' });
    const login = await app.seed.request(api, { method: 'POST', url: 'https://auth.test/login' }, { name: 'Login' });
    await app.seed.request(api, { url: 'https://auth.test/refresh' }, { name: 'Refresh' });
    await app.seed.history(project.id);
    app.host.answer('dialog:open', '/etc/ssl/company-ca.pem');
    const page = await app.open();
    await openSettings(page);
    expect(await seriousViolations(page, '.workbench')).toEqual([]);

    // General: an empty name is refused, a typed one stored as typed.
    const general = section(page, 'General');
    const name = general.getByRole('textbox', { name: 'Name' });
    await name.fill('   ');
    await general.getByText('Name is required').waitFor();
    await toast(page, "Couldn't save changes — Name is required");
    expect((await stored(app, project.id)).name).toBe('My API');
    await name.fill('Shop API ');
    await general.getByRole('textbox', { name: 'Description' }).fill('The shop');
    await general.getByRole('button', { name: 'Green' }).click();
    await poll(async () => {
      const p = await stored(app, project.id);
      return [p.name, p.data.description, p.data.color];
    }).toEqual(['Shop API ', 'The shop', 'var(--ok)']);
    expect(await general.getByRole('button', { name: 'Green' }).getAttribute('aria-pressed')).toBe('true');
    // Nothing of the token flow was written although the page shows one.
    expect((await stored(app, project.id)).data.tokenFlow).toBeUndefined();

    // Access: default headers and the token flow.
    const access = section(page, 'Access');
    const headers = access.getByRole('table', { name: 'Default headers' });
    await headers.getByRole('textbox', { name: 'Key', exact: true }).fill('X-Team');
    await headers.getByRole('row').nth(0).getByLabel('Value', { exact: true }).fill('core');
    await access.getByRole('switch', { name: 'Use token flow' }).click();
    await poll(async () => (await stored(app, project.id)).data.tokenFlow).toEqual({ enabled: true, extract: [], refreshOnStatus: [401] });
    await access.getByRole('combobox', { name: 'Login request' }).selectOption({ label: 'Auth / Login' });
    await access.getByRole('button', { name: 'Add rule' }).click();
    await access.getByRole('combobox', { name: 'Extract from' }).selectOption('header');
    await access.getByRole('textbox', { name: 'Header name' }).fill('X-Access-Token');
    await access.getByRole('textbox', { name: 'Store in variable' }).fill('token');
    const statuses = access.getByRole('textbox', { name: 'Refresh on status' });
    await statuses.fill('401, 403 foo 99 600 401');
    await statuses.blur();
    await poll(async () => (await stored(app, project.id)).data.tokenFlow).toEqual({
      enabled: true,
      loginRequestId: login.id,
      extract: [{ from: 'header', path: 'X-Access-Token', to: 'token' }],
      refreshOnStatus: [401, 403, 401],
    });
    expect(await statuses.inputValue()).toBe('401, 403 foo 99 600 401');
    expect((await stored(app, project.id)).data.headers).toEqual([expect.objectContaining({ key: 'X-Team', value: 'core' })]);

    // Project auth, edited with the request editor's auth panel; a project has nothing to inherit from.
    const authType = access.getByRole('combobox', { name: 'Type' });
    expect(await authType.locator('option[value="inherit"]').count()).toBe(0);
    await authType.selectOption('bearer');
    await poll(async () => (await stored(app, project.id)).data.auth?.type).toBe('bearer');

    // Requests: numbers refused or taken, switches, the CA certificate and the proxy.
    const requests = section(page, 'Requests');
    const timeout = requests.getByRole('spinbutton', { name: 'Timeout (ms)' });
    await timeout.fill('-5');
    await timeout.fill('2500');
    await requests.getByRole('switch', { name: 'Follow redirects' }).click();
    expect(await requests.getByRole('spinbutton', { name: 'Max redirects' }).isDisabled()).toBe(true);
    expect(await requests.getByRole('spinbutton', { name: 'Max redirects' }).inputValue()).toBe('10');
    await requests.getByRole('switch', { name: 'Verify TLS certificates' }).click();
    await requests.getByRole('alert').getByText('Certificate checks are off for every request in this project.', { exact: false }).waitFor();
    await requests.getByRole('button', { name: 'Choose file' }).click();
    await poll(() => requests.getByRole('textbox', { name: 'CA certificate path' }).inputValue()).toBe('/etc/ssl/company-ca.pem');
    expect(app.host.calls('dialog:open').at(-1)).toEqual(
      expect.objectContaining({ title: 'Choose a CA certificate', filters: [{ name: 'Certificate', extensions: ['pem', 'crt', 'cer'] }] }),
    );
    await requests.getByRole('textbox', { name: 'Proxy URL' }).fill('http://127.0.0.1:8080');
    await poll(async () => (await stored(app, project.id)).data.settings).toEqual(
      expect.objectContaining({
        defaultTimeoutMs: 2500,
        followRedirects: false,
        maxRedirects: 10,
        verifyTls: false,
        caCertPath: '/etc/ssl/company-ca.pem',
        proxyUrl: 'http://127.0.0.1:8080',
      }),
    );
    await requests.getByRole('button', { name: 'Remove CA certificate' }).click();
    await requests.getByRole('textbox', { name: 'Proxy URL' }).fill('');
    await poll(async () => Object.keys((await stored(app, project.id)).data.settings).sort()).toEqual([
      'confirmMutationsIn',
      'defaultTimeoutMs',
      'followRedirects',
      'historyRetentionDays',
      'maxRedirects',
      'verifyTls',
    ]);

    // Safety, in kind order.
    await section(page, 'Safety').getByRole('checkbox', { name: 'Confirm data-changing requests in Staging' }).check();
    await poll(async () => (await stored(app, project.id)).data.settings.confirmMutationsIn).toEqual(['staging', 'production']);

    // History: a negative retention is refused (it would empty the history on the next prune).
    const history = section(page, 'History');
    const days = history.getByRole('spinbutton', { name: 'Keep history for (days)' });
    await days.fill('-1');
    await timeout.fill('3000');
    await poll(async () => (await stored(app, project.id)).data.settings.defaultTimeoutMs).toBe(3000);
    expect((await stored(app, project.id)).data.settings.historyRetentionDays).toBe(30);
    await days.fill('7');
    await poll(async () => (await stored(app, project.id)).data.settings.historyRetentionDays).toBe(7);
    await history.getByRole('button', { name: 'Clear history' }).click();
    await page.getByRole('dialog', { name: 'Clear all history?' }).getByRole('button', { name: 'Clear history' }).click();
    await toast(page, 'History cleared');
    expect(await app.read.history(project.id)).toEqual([]);

    // Team sync: the folder is stored at once.
    app.host.answer('dialog:open', '/srv/repo/velkin');
    const sync = section(page, 'Team sync');
    await sync.getByRole('button', { name: 'Choose folder' }).click();
    await poll(async () => (await stored(app, project.id)).data.settings.syncDir).toBe('/srv/repo/velkin');
    await sync.getByRole('button', { name: 'Change folder' }).waitFor();
    expect(app.host.calls('dialog:open').at(-1)).toEqual(expect.objectContaining({ directory: true, title: 'Choose the sync folder' }));

    // Everything else of the project stays as stored.
    const final = await stored(app, project.id);
    expect(final.data.variables).toEqual([]);
    expect(final.data.scripts).toEqual({ pre: '', post: '' });
  });

  it('makes a backup, and restoring it brings the old data back after a reload', async () => {
    const app = await startApp();
    const project = await app.seed.project({ name: 'Shop' });
    const backup = join(app.dataDir, 'velkin-backup.db');
    app.host.answer('dialog:save', backup);
    const page = await app.open();
    await openSettings(page);
    const section_ = section(page, 'Backup');
    await section_.getByRole('button', { name: 'Create backup' }).click();
    await toast(page, 'Backup created');
    expect(app.host.calls('dialog:save')).toEqual([
      expect.objectContaining({ defaultPath: 'velkin-backup.db', filters: [{ name: 'Velkin backup', extensions: ['db'] }] }),
    ]);

    // The data changes after the backup.
    await section(page, 'General').getByRole('textbox', { name: 'Name' }).fill('Changed');
    await poll(async () => (await stored(app, project.id)).name).toBe('Changed');
    await page.getByRole('button', { name: 'Switch project' }).getByText('Changed').waitFor();

    // A file that is no backup: an error, no reload.
    const junk = join(app.dataDir, 'junk.db');
    await writeFile(junk, 'not a database');
    app.host.answer('dialog:open', junk);
    await section_.getByRole('button', { name: 'Restore backup' }).click();
    await page.getByRole('dialog', { name: 'Restore this backup?' }).getByRole('button', { name: 'Restore backup' }).click();
    await poll(() => page.getByRole('status').getByText(/^Couldn't restore the backup — /).count()).toBe(1);
    expect((await stored(app, project.id)).name).toBe('Changed');

    app.host.answer('dialog:open', backup);
    await section_.getByRole('button', { name: 'Restore backup' }).click();
    const ask = page.getByRole('dialog', { name: 'Restore this backup?' });
    await ask.getByText("All current projects, environments and history are replaced by the backup. This can't be undone.").waitFor();
    await ask.getByRole('button', { name: 'Restore backup' }).click();
    await page.getByRole('button', { name: 'Switch project' }).getByText('Shop').waitFor();
    expect((await stored(app, project.id)).name).toBe('Shop');
    expect(app.host.calls('dialog:open').at(-1)).toEqual(
      expect.objectContaining({ title: 'Choose a backup', filters: [{ name: 'Velkin backup', extensions: ['db'] }] }),
    );
  });

  it('installs the command-line tool, grants and revokes secret access only on a tick, and copies quoted snippets', async () => {
    const app = await startApp();
    await app.seed.project({ name: 'My API' });
    const page = await app.open();
    await openSettings(page);
    const cli = section(page, 'Command line & agents');
    const access = cli.getByRole('checkbox', { name: 'Allow the command-line tool and agents to use saved secrets' });
    await access.waitFor();
    expect(await access.isChecked()).toBe(false);
    await cli.getByText('Off: velkin runs with secret values blank unless you pass them with --var or VELKIN_VAR_<KEY>.').waitFor();
    expect(app.host.calls('set_cli_secret_access')).toEqual([]);

    // Install: a missing script answers as the host says; then an install with both warnings.
    app.host.answer('cli_install', () => {
      throw { code: 'not_found', message: "This build doesn't include the command-line tool." };
    });
    await cli.getByRole('button', { name: 'Install command-line tool' }).click();
    await toast(page, "This build doesn't include the command-line tool.");
    app.host.answer('cli_install', { path: '/home/me/.local/bin/velkin', script: '/opt/velkin/cli/velkin.mjs', binDirOnPath: false, nodeFound: false });
    await cli.getByRole('button', { name: 'Install command-line tool' }).click();
    await toast(page, 'Command-line tool installed');
    await cli.getByRole('button', { name: 'Reinstall command-line tool' }).waitFor();
    await cli.getByText('/home/me/.local/bin/velkin', { exact: true }).waitFor();
    expect(await cli.getByText('Add /home/me/.local/bin to your PATH so terminals and agents can find velkin.').count()).toBe(1);
    expect(await cli.getByText("Node.js wasn't found on your PATH. Install Node.js 20 or later.").count()).toBe(1);

    // Access follows the tick; a failed change keeps the box as it was. The box
    // changes when the host has answered, so the click is not expected to tick it.
    await access.click();
    await poll(() => access.isChecked()).toBe(true);
    await cli.getByText("velkin can read this computer's saved secrets without asking. Turn this off if you stop using it.").waitFor();
    expect(app.host.calls('set_cli_secret_access')).toEqual([{ allowed: true }]);
    app.host.answer('set_cli_secret_access', () => {
      throw { code: 'keychain', message: 'the keyring is locked' };
    });
    await access.click();
    await toast(page, "Couldn't change secret access — the keyring is locked");
    expect(await access.isChecked()).toBe(true);

    // Snippets, quoted for the shell.
    await cli.getByRole('button', { name: 'Copy: Connect Claude Code' }).click();
    await toast(page, 'Copied');
    expect(app.host.clipboard).toBe('claude mcp add velkin -- velkin mcp --project "My API"');
    await cli.getByRole('button', { name: 'Copy: Run a collection' }).click();
    await poll(() => Promise.resolve(app.host.clipboard)).toBe('velkin run <collection> --env <environment>');
    expect(await seriousViolations(page, '.workbench')).toEqual([]);
  });
});
