import { afterEach, describe, expect, it, vi } from 'vitest';

type Bridge = typeof import('./bridge');

interface Call {
  cmd: string;
  args: unknown;
}

/** A stand-in for the desktop host object, with scripted replies. */
function fakeHost(reply: (cmd: string, args: any) => unknown = () => null) {
  const calls: Call[] = [];
  const handlers = new Map<string, Array<(payload: unknown) => void>>();
  const host = {
    invoke(cmd: string, args?: object) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      try {
        return Promise.resolve(reply(cmd, args));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    listen(event: string, handler: (payload: unknown) => void) {
      const list = handlers.get(event) ?? [];
      list.push(handler);
      handlers.set(event, list);
      return () => {};
    },
  };
  const emit = (event: string, payload: unknown) => {
    for (const h of handlers.get(event) ?? []) h(payload);
  };
  return { host, calls, handlers, emit };
}

async function loadBridge(host?: object): Promise<Bridge> {
  vi.resetModules();
  vi.stubGlobal('window', host ? { __VELKIN_HOST__: host } : {});
  return import('./bridge');
}

const tick = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('callBackend', () => {
  it('sends the method with params null when none are given, and returns the result unchanged', async () => {
    const fake = fakeHost((cmd, args) => (cmd === 'rpc' ? { echo: args.method, n: [1, 2] } : null));
    const b = await loadBridge(fake.host);
    expect(b.isDesktop).toBe(true);
    await expect(b.callBackend('projects.list')).resolves.toEqual({ echo: 'projects.list', n: [1, 2] });
    // @ts-expect-error the method map refuses a call without its params; the host still gets it
    await b.callBackend('kv.get', undefined);
    await b.callBackend('kv.set', { key: 'k', value: 'v' });
    // @ts-expect-error the method map refuses an unknown method; the host still gets it
    await b.callBackend('x.y', 0);
    expect(fake.calls).toEqual([
      { cmd: 'rpc', args: { method: 'projects.list', params: null } },
      { cmd: 'rpc', args: { method: 'kv.get', params: null } },
      { cmd: 'rpc', args: { method: 'kv.set', params: { key: 'k', value: 'v' } } },
      { cmd: 'rpc', args: { method: 'x.y', params: 0 } },
    ]);
  });

  it.each([
    ['an engine error record', { code: 'not_found', message: 'project p1 not found' }, 'not_found', 'project p1 not found'],
    ['a message without code', { message: 'boom' }, 'error', 'boom'],
    ['a bare text', 'command rpc2 not found', 'error', 'command rpc2 not found'],
    ['a record without message', { code: 'io' }, 'io', '{"code":"io"}'],
    ['a number', 42, 'error', '42'],
  ])('turns %s into a BackendError', async (_label, rejection, code, message) => {
    const b = await loadBridge(
      fakeHost(() => {
        throw rejection;
      }).host,
    );
    // @ts-expect-error the method map refuses an unknown method; the host still gets it
    const err = await b.callBackend('projects.get', { id: 'p1' }).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(b.BackendError);
    expect(err).toBeInstanceOf(Error);
    expect(err).toMatchObject({ code, message });
  });

  it('rejects at once with no_backend outside the desktop host', async () => {
    const b = await loadBridge();
    expect(b.isDesktop).toBe(false);
    const err = await b.callBackend('app.info').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(b.BackendError);
    expect(err).toMatchObject({
      code: 'no_backend',
      message: 'Velkin backend unavailable — run the desktop app.',
    });
  });
});

describe('onEngineEvent', () => {
  it('registers one host listener and fans each payload out in insertion order', async () => {
    const fake = fakeHost();
    const b = await loadBridge(fake.host);
    const seen: string[] = [];
    const a = (e: { type: string }) => seen.push(`a:${e.type}`);
    const c = (e: { type: string }) => seen.push(`c:${e.type}`);
    const offA = b.onEngineEvent(a);
    b.onEngineEvent(a); // held once
    b.onEngineEvent(c);
    await vi.waitFor(() => expect(fake.handlers.get('vn-event')).toHaveLength(1));

    fake.emit('vn-event', { channel: 'ws', type: 'open', id: 'w1', ts: 1 });
    expect(seen).toEqual(['a:open', 'c:open']);

    offA(); // one removal removes it
    fake.emit('vn-event', { channel: 'ws', type: 'close', id: 'w1', ts: 2 });
    expect(seen).toEqual(['a:open', 'c:open', 'c:close']);

    b.onEngineEvent(a); // re-subscribing does not register the host listener again
    await tick();
    expect(fake.handlers.get('vn-event')).toHaveLength(1);
    fake.emit('something-else', { channel: 'ws', type: 'x', id: 'w1', ts: 3 });
    expect(seen).toHaveLength(3);
  });

  it('keeps delivering to later listeners when one throws', async () => {
    const fake = fakeHost();
    const b = await loadBridge(fake.host);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const got: unknown[] = [];
    b.onEngineEvent(() => {
      throw new Error('bad listener');
    });
    b.onEngineEvent((e) => got.push(e.id));
    await vi.waitFor(() => expect(fake.handlers.get('vn-event')).toHaveLength(1));
    fake.emit('vn-event', { channel: 'mock', type: 'hit', id: 'm1', ts: 1 });
    expect(got).toEqual(['m1']);
    error.mockRestore();
  });

  it('never calls listeners outside the desktop host', async () => {
    const b = await loadBridge();
    const listener = vi.fn();
    const off = b.onEngineEvent(listener);
    await tick();
    off();
    expect(listener).not.toHaveBeenCalled();
  });
});

describe('dialogs and clipboard', () => {
  it('passes the dialog options the host expects', async () => {
    const fake = fakeHost(() => '/home/u/api.yaml');
    const b = await loadBridge(fake.host);
    const filters = [{ name: 'OpenAPI', extensions: ['json', 'yaml', 'yml'] }];
    await expect(b.pickFile({ title: 'Choose an OpenAPI file', filters })).resolves.toBe('/home/u/api.yaml');
    await b.pickFile();
    await b.pickFolder('Choose the sync folder');
    await b.pickSavePath('velkin-backup.db', [{ name: 'Velkin backup', extensions: ['db'] }]);
    await b.pickSavePath('response.json');
    await b.copyText('curl https://example.test');
    expect(fake.calls).toEqual([
      { cmd: 'dialog:open', args: { multiple: false, directory: false, title: 'Choose an OpenAPI file', filters } },
      { cmd: 'dialog:open', args: { multiple: false, directory: false } },
      { cmd: 'dialog:open', args: { multiple: false, directory: true, title: 'Choose the sync folder' } },
      {
        cmd: 'dialog:save',
        args: { defaultPath: 'velkin-backup.db', filters: [{ name: 'Velkin backup', extensions: ['db'] }] },
      },
      { cmd: 'dialog:save', args: { defaultPath: 'response.json' } },
      { cmd: 'clipboard:write_text', args: { text: 'curl https://example.test' } },
    ]);
  });

  it.each([null, '', ['/a', '/b'], { path: '/a' }])('answers null when a dialog gives %j', async (answer) => {
    const b = await loadBridge(fakeHost(() => answer).host);
    await expect(b.pickFile()).resolves.toBeNull();
    await expect(b.pickFolder('Choose a repository folder')).resolves.toBeNull();
    await expect(b.pickSavePath('x.json')).resolves.toBeNull();
  });

  it('passes a dialog or clipboard failure on with the host error', async () => {
    const b = await loadBridge(
      fakeHost(() => {
        throw 'portal not available';
      }).host,
    );
    await expect(b.pickFile()).rejects.toBe('portal not available');
    await expect(b.pickSavePath('a.txt')).rejects.toBe('portal not available');
    await expect(b.copyText('x')).rejects.toBe('portal not available');
  });

  it('outside the host, shows no dialog and uses the browser clipboard', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    const b = await loadBridge();
    await expect(b.pickFile({ title: 'Choose a backup' })).resolves.toBeNull();
    await expect(b.pickFolder('Choose a repository folder')).resolves.toBeNull();
    await expect(b.pickSavePath('a.json')).resolves.toBeNull();
    await b.copyText('hello');
    expect(writeText).toHaveBeenCalledWith('hello');

    writeText.mockImplementationOnce(() => Promise.reject(new Error('denied')));
    await expect(b.copyText('again')).rejects.toThrow('denied');
  });
});
