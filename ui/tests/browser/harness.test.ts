// The browser harness itself: the relay to the real engine, the host stubs,
// fault injection, failing on page faults, and cleaning up after each test.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { describe, expect, inject, it } from 'vitest';
import { openApp, startApp, startHttpServer, startSseServer, startWsServer, type HostCommand } from '../harness';

const uiDir = resolve(import.meta.dirname, '../..');

describe('rpc relay', () => {
  it('matches answers to their calls when the engine answers out of order', async () => {
    const server = await startHttpServer();
    const app = await openApp();
    const result = await app.page.evaluate(async (url) => {
      const host = window.__VELKIN_HOST__!;
      const settled: string[] = [];
      const call = (name: string, method: string, params: unknown) =>
        host.invoke('rpc', { method, params }).then(
          (ok) => (settled.push(name), { ok }),
          (err: unknown) => (settled.push(name), { err }),
        );
      const slow = call('slow', 'http.send', { id: 's', projectId: 'p', method: 'GET', url, body: { kind: 'none' } });
      const quick = call('quick', 'app.info', null);
      const wrong = call('wrong', 'no.such', null);
      return { answers: await Promise.all([slow, quick, wrong]), settled };
    }, `${server.url}/slow?ms=1500`);
    expect(result.settled.at(-1)).toBe('slow');
    const [slow, quick, wrong] = result.answers as [
      { ok: { ok: { bodyText: string } } },
      { ok: { version: string } },
      { err: unknown },
    ];
    expect(slow.ok.ok.bodyText).toBe('slow done');
    expect(quick.ok.version).toMatch(/^\d+\.\d+\.\d+/);
    expect(wrong.err).toEqual({ code: 'unknown_method', message: "Unknown method 'no.such'" });
  });

  it('hands the page 1,000 engine events in the order the engine wrote them, none lost', async () => {
    const app = await openApp();
    await app.page.evaluate(() => {
      const seen: unknown[] = [];
      Object.assign(window, { seen });
      window.__VELKIN_HOST__!.listen('vn-event', (payload) => seen.push(payload));
    });
    const mock = await app.rpc<{ url: string }>('mock.start', { id: 'm', port: 0, routes: [] });
    for (let i = 0; i < 1000; i++) await (await fetch(`${mock.url}/n/${i}`)).arrayBuffer();
    await expect.poll(() => app.engine.events.length).toBe(1000);
    await app.eventsDelivered();
    const seen = await app.page.evaluate(() => (window as unknown as { seen: { path: string }[] }).seen);
    expect(seen.map((e) => e.path)).toEqual(Array.from({ length: 1000 }, (_, i) => `/n/${i}`));
    expect(seen).toEqual(app.engine.events);
  });

  it('reads back the request the page saved', async () => {
    const app = await startApp();
    const project = await app.seed.project({ name: 'Shop' });
    const page = await app.open();
    await page.getByRole('button', { name: 'New request' }).first().click();
    await page.getByLabel('URL').fill('https://shop.test/items');
    await page.getByRole('button', { name: 'Save request', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Save request' });
    await dialog.getByRole('textbox').fill('List items');
    await dialog.getByRole('button', { name: 'Save request' }).click();
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(async () => (await app.read.requests(project.id)).get('List items')?.data.url).toBe(
      'https://shop.test/items',
    );
  });
});

describe('local servers', () => {
  it('WebSocket and event-stream servers feed engine connections whose events reach the page', async () => {
    const [ws, sse] = await Promise.all([startWsServer(), startSseServer()]);
    const app = await openApp();
    await app.page.evaluate(() => {
      const seen: unknown[] = [];
      Object.assign(window, { seen });
      window.__VELKIN_HOST__!.listen('vn-event', (payload) => seen.push(payload));
    });
    await app.rpc('ws.connect', { id: 'w', url: `${ws.url}/greet` });
    await app.rpc('ws.send', { id: 'w', text: '!burst 3' });
    await app.rpc('ws.send', { id: 'w', text: 'echo me' });
    await app.rpc('sse.connect', {
      id: 's',
      projectId: 'p',
      method: 'GET',
      url: `${sse.url}/long?n=3`,
      body: { kind: 'none' },
    });
    const summary = async () => {
      await app.eventsDelivered();
      const seen = await app.page.evaluate(
        () => (window as unknown as { seen: { channel: string; type: string; data?: string }[] }).seen,
      );
      return ['ws', 'sse'].map((channel) =>
        seen.filter((e) => e.channel === channel).map((e) => (e.data === undefined ? e.type : `${e.type} ${e.data}`)),
      );
    };
    await expect
      .poll(summary)
      .toEqual([
        ['open', 'message hello', 'message 0', 'message 1', 'message 2', 'message echo me'],
        ['open', 'event event 0', 'event event 1', 'event event 2', 'close'],
      ]);
    expect(ws.received).toEqual(['!burst 3', 'echo me']);
    expect(ws.upgrades.map((r) => r.url)).toEqual(['/greet']);
  });
});

describe('seeding and reading back', () => {
  it('seeds a whole workspace over rpc, the page opens it, and reads it back', async () => {
    const server = await startHttpServer();
    const app = await startApp();
    const shop = await app.seed.project({ name: 'Shop' });
    const dev = await app.seed.environment(shop.id, {
      name: 'Local',
      kind: 'local',
      variables: [
        { key: 'base_url', value: server.url, enabled: true },
        { key: 'token', value: '', enabled: true, secret: true },
      ],
    });
    await app.seed.secret(shop.id, dev.id, 'token', 's3cret');
    await app.seed.globals([
      { key: 'tenant', value: 'acme', enabled: true },
      { key: 'api_key', value: 'k-123', enabled: true, secret: true },
    ]);
    const api = await app.seed.collection(shop.id, { name: 'API' });
    const users = await app.seed.folder(api, { name: 'Users' });
    const list = await app.seed.request(users, { url: '{{base_url}}/echo' }, { name: 'List users' });
    const create = await app.seed.request(users, { method: 'POST', url: '{{base_url}}/echo' }, { name: 'Create user' });
    await app.seed.history(shop.id, { requestId: list.id, url: `${server.url}/echo`, status: 200 });
    const jar = await app.seed.cookies(shop.id, `${server.url}/set-cookie?c=session=abc;%20Path=/`);

    const page = await app.open();
    await page.getByRole('button', { name: 'Switch project' }).getByText('Shop').waitFor();

    expect(list.sort).toBe(0);
    expect(create.sort).toBe(1);
    expect((await app.read.nodes(shop.id)).map((n) => [n.kind, n.name]).sort()).toEqual([
      ['collection', 'API'],
      ['folder', 'Users'],
      ['request', 'Create user'],
      ['request', 'List users'],
    ]);
    expect((await app.read.environments(shop.id)).map((e) => e.name)).toEqual(['Local']);
    expect(await app.read.secrets(shop.id)).toEqual([{ ownerId: dev.id, key: 'token', value: 's3cret' }]);
    expect(await app.read.secrets('__global__')).toEqual([{ ownerId: 'global', key: 'api_key', value: 'k-123' }]);
    expect(await app.read.kv('globals')).toEqual([
      { key: 'tenant', value: 'acme', enabled: true },
      { key: 'api_key', value: '', enabled: true, secret: true },
    ]);
    expect((await app.read.history(shop.id)).map((h) => [h.requestId, h.status])).toEqual([[list.id, 200]]);
    expect(jar.map((c) => [c.name, c.value])).toEqual([['session', 'abc']]);
    expect((await app.read.cookies(shop.id)).map((c) => c.name)).toEqual(['session']);
  });
});

describe('page settings', () => {
  it('pins the locale, the time zone and, when asked, the clock', async () => {
    const app = await openApp({ clock: '2026-03-01T08:00:00Z', timeZone: 'Asia/Tokyo' });
    const seen = await app.page.evaluate(() => ({
      language: navigator.language,
      zone: Intl.DateTimeFormat().resolvedOptions().timeZone,
      year: new Date().getFullYear(),
      hour: new Date().getHours(),
      number: (1234.5).toLocaleString(),
    }));
    expect(seen).toEqual({ language: 'en-US', zone: 'Asia/Tokyo', year: 2026, hour: 17, number: '1,234.5' });
    const plain = await openApp();
    expect(await plain.page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone)).toBe('UTC');
  });
});

describe('host commands', () => {
  it('answers every command from the test’s stubs and records it', async () => {
    const app = await openApp();
    app.host.answer('dialog:open', (args) => (args.directory ? '/work/repo' : '/work/api.json'));
    app.host.answer('cli_install', { path: '/home/u/.local/bin/velkin', binDirOnPath: true, nodeFound: true });
    const version = (await app.rpc<{ version: string }>('app.info')).version;
    const cases: [HostCommand | string, object, { ok: unknown } | { err: unknown }][] = [
      ['dialog:open', { multiple: false, directory: false, title: 'Choose an API file' }, { ok: '/work/api.json' }],
      ['dialog:open', { multiple: false, directory: true, title: 'Choose a folder' }, { ok: '/work/repo' }],
      ['dialog:save', { defaultPath: 'export.json' }, { ok: null }],
      ['clipboard:write_text', { text: 'copied ✓' }, { ok: null }],
      ['opener:open_url', { url: 'https://velkin.test/help' }, { ok: null }],
      ['opener:open_url', { url: 'file:///etc/passwd' }, { err: 'not allowed to open file:///etc/passwd' }],
      ['window:start_drag', {}, { ok: null }],
      ['window:toggle_maximize', {}, { ok: null }],
      ['app:version', {}, { ok: version }],
      ['cli_secret_access', {}, { ok: false }],
      ['set_cli_secret_access', { allowed: true }, { ok: null }],
      ['cli_secret_access', {}, { ok: true }],
      ['cli_install', {}, { ok: { path: '/home/u/.local/bin/velkin', binDirOnPath: true, nodeFound: true } }],
      ['rpcx', {}, { err: 'command rpcx not found' }],
      ['rpc', {}, { err: 'command rpc missing required key method' }],
    ];
    const answers = await app.page.evaluate(
      (calls) =>
        Promise.all(
          calls.map(([cmd, args]) =>
            window.__VELKIN_HOST__!.invoke(cmd, args).then(
              (ok) => ({ ok }),
              (err: unknown) => ({ err }),
            ),
          ),
        ),
      cases.map(([cmd, args]) => [cmd, args] as [string, object]),
    );
    expect(answers).toEqual(cases.map((c) => c[2]));
    expect(app.host.clipboard).toBe('copied ✓');
    expect(app.host.calls('opener:open_url')).toEqual([
      { url: 'https://velkin.test/help' },
      { url: 'file:///etc/passwd' },
    ]);
    expect(app.host.calls('dialog:open').map((a) => a.title)).toEqual(['Choose an API file', 'Choose a folder']);
  });

  it('gives the page the desktop host’s bridge object and nothing of the harness', async () => {
    const app = await openApp();
    const shape = await app.page.evaluate(() => {
      const host = window.__VELKIN_HOST__!;
      const own = Object.getOwnPropertyDescriptor(window, '__VELKIN_HOST__')!;
      return {
        keys: Object.keys(host).sort(),
        frozen: Object.isFrozen(host),
        writable: own.writable,
        configurable: own.configurable,
        enumerable: own.enumerable,
        deliver: typeof (host as unknown as { __deliver: unknown }).__deliver,
        leftovers: ['webkit', '__velkinHostChannel'].filter((k) => k in window),
      };
    });
    expect(shape).toEqual({
      keys: ['invoke', 'listen'],
      frozen: true,
      writable: false,
      configurable: false,
      enumerable: false,
      deliver: 'function',
      leftovers: [],
    });
  });
});

describe('engine faults', () => {
  it('an rpc answering a chosen error reaches the page as that error; others still reach the engine', async () => {
    const app = await openApp();
    // The page's own boot has read the projects before the fault is set.
    await app.page.getByRole('button', { name: /Start an empty project/ }).waitFor();
    app.failRpc('projects.list', { code: 'db', message: 'disk I/O error' }, 1);
    const answers = await app.page.evaluate(() => {
      const call = (method: string) =>
        window.__VELKIN_HOST__!.invoke('rpc', { method, params: null }).then(
          (ok) => ({ ok }),
          (err: unknown) => ({ err }),
        );
      return Promise.all([call('projects.list'), call('projects.list')]);
    });
    expect(answers).toEqual([{ err: { code: 'db', message: 'disk I/O error' } }, { ok: [] }]);
  });

  it('an engine that exits mid-test: the page shows the error and nothing hangs', async () => {
    const app = await startApp();
    await app.seed.project({ name: 'Shop' });
    const page = await app.open();
    await page.getByRole('button', { name: 'New request' }).first().click();
    await page.getByLabel('URL').fill('https://shop.test/items');
    await app.killEngine();
    await page.getByRole('button', { name: 'Save request', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Save request' });
    await dialog.getByPlaceholder('Request name').fill('List items');
    await dialog.getByRole('button', { name: 'Save request' }).click();
    await page.getByText(/Couldn't save the request — engine has exited/).waitFor();
    expect(await app.rpc('app.info').catch((e: { code: string }) => e.code)).toBe('engine_exited');
  });

  it('restart: the page unloads, a new engine opens the same data and the page loads again', async () => {
    const app = await startApp();
    const project = await app.seed.project({ name: 'Shop' });
    const api = await app.seed.collection(project.id, { name: 'API' });
    await app.seed.request(api, { url: 'https://shop.test/a' }, { name: 'A' });
    await app.open();
    const before = app.engine.pid;
    // Invoked after the evaluation has answered: the restart navigates the
    // page away, which would otherwise race that answer.
    await app.page.evaluate(() => void setTimeout(() => void window.__VELKIN_HOST__!.invoke('process:restart')));
    await expect.poll(() => app.host.calls('process:restart').length).toBe(1);
    // Stopping one engine and starting the next can take a while on a busy machine.
    await expect.poll(() => app.engine.pid, { timeout: 15_000 }).not.toBe(before);
    await app.page.getByRole('button', { name: 'Switch project' }).getByText('Shop').waitFor();
    expect([...(await app.read.requests(project.id)).keys()]).toEqual(['A']);
  });
});

describe('after each test', () => {
  let left: { pid: number; dataDir: string } | undefined;

  it('starts an engine and a page', async () => {
    const app = await openApp();
    left = { pid: app.engine.pid!, dataDir: app.dataDir };
    expect(existsSync(left.dataDir)).toBe(true);
  });

  it('nothing of the previous test is left: no engine, no data folder', () => {
    expect(left).toBeDefined();
    expect(() => process.kill(left!.pid, 0)).toThrow(expect.objectContaining({ code: 'ESRCH' }));
    expect(existsSync(left!.dataDir)).toBe(false);
  });

  it('a page fault fails the test that caused it, and a failing test leaves nothing behind either', async () => {
    const tmp = await mkdtemp(join(tmpdir(), 'velkin-harness-'));
    const out = await mkdtemp(join(tmpdir(), 'velkin-harness-report-'));
    try {
      const report = join(out, 'report.json');
      const code = await new Promise<number | null>((done) => {
        const child = spawn(
          process.execPath,
          [
            join(uiDir, 'node_modules/vitest/vitest.mjs'),
            'run',
            '-c',
            'tests/browser/fixtures/vitest.config.ts',
            '--reporter=json',
            `--outputFile=${report}`,
          ],
          { cwd: uiDir, env: { ...process.env, TMPDIR: tmp, VELKIN_PAGE_DIR: inject('distDir') }, stdio: 'ignore' },
        );
        child.once('exit', done);
      });
      expect(code).toBe(1);
      const results = (
        JSON.parse(await readFile(report, 'utf8')) as {
          testResults: { assertionResults: { title: string; status: string; failureMessages: string[] }[] }[];
        }
      ).testResults.flatMap((f) => f.assertionResults);
      const outcome = Object.fromEntries(results.map((r) => [r.title, r.status]));
      expect(outcome).toEqual({
        'fails: an uncaught exception in the page': 'failed',
        'fails: an unhandled rejection in the page': 'failed',
        'fails: a request of the page that fails': 'failed',
        'fails: a host command the test did not stub': 'failed',
        'passes: an allowed page error': 'passed',
        'passes: a clean page': 'passed',
      });
      const message = (title: string) => results.find((r) => r.title === title)!.failureMessages.join('\n');
      expect(message('fails: an uncaught exception in the page')).toMatch(/page error: Error: thrown by the page/);
      expect(message('fails: an unhandled rejection in the page')).toMatch(/rejected in the page/);
      expect(message('fails: a request of the page that fails')).toMatch(
        /request failed: GET http:\/\/.*\/missing-module\.js \(404\)/,
      );
      expect(message('fails: a host command the test did not stub')).toMatch(
        /cli_install, which this test did not stub/,
      );
      // Every engine, browser and folder of that run is gone.
      expect(await readdir(tmp)).toEqual([]);
      expect(await processesMentioning(tmp)).toEqual([]);
    } finally {
      await rm(tmp, { recursive: true, force: true });
      await rm(out, { recursive: true, force: true });
    }
  }, 300_000);
});

/** The command lines of running processes that mention `text`. */
async function processesMentioning(text: string): Promise<string[]> {
  const found: string[] = [];
  for (const pid of await readdir('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    const cmdline = await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '');
    if (cmdline.includes(text)) found.push(cmdline.replaceAll('\0', ' '));
  }
  return found;
}
