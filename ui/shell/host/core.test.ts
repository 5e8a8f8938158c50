import { afterEach, expect, it, vi } from 'vitest';

afterEach(() => {
  vi.unstubAllGlobals();
});

it('sends each host operation under its command name', async () => {
  const calls: Array<[string, unknown]> = [];
  vi.stubGlobal('window', {
    __VELKIN_HOST__: {
      invoke: (cmd: string, args?: object) => {
        calls.push([cmd, args]);
        return Promise.resolve(cmd === 'app:version' ? '0.1.5' : null);
      },
      listen: () => () => {},
    },
  });
  vi.resetModules();
  const core = await import('./core');
  const { openUrl } = await import('./opener');
  await core.startWindowDrag();
  await core.toggleWindowMaximize();
  await expect(core.appVersion()).resolves.toBe('0.1.5');
  await core.restartApp();
  await openUrl('mailto:team@example.test');
  expect(calls).toEqual([
    ['window:start_drag', {}],
    ['window:toggle_maximize', {}],
    ['app:version', {}],
    ['process:restart', {}],
    ['opener:open_url', { url: 'mailto:team@example.test' }],
  ]);
});

it('rejects without a host', async () => {
  vi.stubGlobal('window', {});
  vi.resetModules();
  const { openUrl } = await import('./opener');
  await expect(openUrl('https://example.test')).rejects.toBeDefined();
});
