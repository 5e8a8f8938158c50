import { beforeEach, describe, expect, it, vi } from 'vitest';

const kit = vi.hoisted(() => ({
  confirm: vi.fn(async (_o: unknown) => true),
  toast: vi.fn(),
}));
vi.mock('../kit', () => kit);

const { checkForUpdates } = await import('./updates');
import type { UpdateOps } from './updates';

function ops(over: Partial<UpdateOps> = {}) {
  const calls: string[] = [];
  const o: UpdateOps = {
    check: async () => {
      calls.push('check');
      return null;
    },
    downloadAndInstall: async (u) => {
      calls.push(`install ${u.version}`);
    },
    restart: async () => {
      calls.push('restart');
    },
    ...over,
  };
  return { o, calls };
}

const update = { version: '0.2.0', body: 'Faster tree' };

beforeEach(() => {
  kit.confirm.mockReset();
  kit.confirm.mockResolvedValue(true);
  kit.toast.mockReset();
});

describe('checkForUpdates', () => {
  it.each([
    [true, [['Velkin is up to date', 'ok']]],
    [false, []],
  ])('with no update (manual %s) reports %o', async (manual, toasts) => {
    const { o } = ops();
    await checkForUpdates(manual, o);
    expect(kit.toast.mock.calls).toEqual(toasts);
    expect(kit.confirm).not.toHaveBeenCalled();
  });

  it.each([
    [true, [["Couldn't check for updates: no update feed is configured for this build", 'error']]],
    [false, []],
  ])('a failed check (manual %s) reports %o', async (manual, toasts) => {
    const { o } = ops({ check: () => Promise.reject('no update feed is configured for this build') });
    await expect(checkForUpdates(manual, o)).resolves.toBeUndefined();
    expect(kit.toast.mock.calls).toEqual(toasts);
  });

  it.each([true, false])('asks about an update (manual %s), then installs and restarts', async (manual) => {
    const { o, calls } = ops({ check: async () => update });
    await checkForUpdates(manual, o);
    expect(kit.confirm).toHaveBeenCalledWith({
      title: 'Velkin 0.2.0 is available',
      message: 'Faster tree',
      confirmLabel: 'Install and restart',
    });
    expect(kit.toast.mock.calls).toEqual([['Downloading the update…', 'info']]);
    expect(calls).toEqual(['install 0.2.0', 'restart']);
  });

  it('leaves everything as it is when the user declines', async () => {
    kit.confirm.mockResolvedValue(false);
    const { o, calls } = ops({ check: async () => update });
    await checkForUpdates(false, o);
    expect(calls).toEqual([]);
    expect(kit.toast).not.toHaveBeenCalled();
  });

  it.each([
    [true, ["Couldn't check for updates: the signature of the update package does not match", 'error']],
    [false, null],
  ])('a failed install after agreeing (manual %s) reports %o and does not restart', async (manual, last) => {
    const { o, calls } = ops({
      check: async () => update,
      downloadAndInstall: () => Promise.reject(new Error('the signature of the update package does not match')),
    });
    await checkForUpdates(manual, o);
    expect(calls).not.toContain('restart');
    expect(kit.toast.mock.calls.at(-1)).toEqual(last ?? ['Downloading the update…', 'info']);
  });
});
