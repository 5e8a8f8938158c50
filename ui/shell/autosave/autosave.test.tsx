// @vitest-environment jsdom
import { StrictMode, type ReactNode } from 'react';
import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useToastStore } from '../kit/toast';
import type { VariableRow } from '../documents';
import { AutosaveController, type SaveState } from './autosave';
import { mergeRows } from './merge';
import { useAutosave } from './useAutosave';
import { useMergedDraft } from './useMergedDraft';

beforeEach(() => {
  vi.useFakeTimers();
  useToastStore.setState({ toasts: [] });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

/** A save that resolves (or fails) only when told to. */
function gatedSave<T>() {
  const calls: { value: T; done: () => void; fail: (e: unknown) => void }[] = [];
  const save = (value: T) =>
    new Promise<void>((done, fail) => {
      calls.push({ value, done, fail });
    });
  return { calls, save };
}

function controller(first: string, save: (v: string) => Promise<unknown>) {
  const states: SaveState[] = [];
  const failures: unknown[] = [];
  const c = new AutosaveController<string>(first, save, { status: (s) => states.push(s), failed: (e) => failures.push(e) });
  return { c, states, failures };
}

describe('AutosaveController', () => {
  it('saves 400 ms after the last change, once', async () => {
    const save = vi.fn(async () => {});
    const { c, states } = controller('a', save);
    c.change('ab');
    await vi.advanceTimersByTimeAsync(300);
    c.change('abc');
    await vi.advanceTimersByTimeAsync(399);
    expect(save).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(save.mock.calls).toEqual([['abc']]);
    expect(states).toEqual(['pending', 'saving', 'saved']);
  });

  it('a change undone within the delay saves nothing and goes back to idle', async () => {
    const save = vi.fn(async () => {});
    const { c, states } = controller('a', save);
    c.change('ab');
    c.change('a');
    await vi.advanceTimersByTimeAsync(1000);
    expect(save).not.toHaveBeenCalled();
    expect(states).toEqual(['pending', 'idle']);
  });

  it('a failed save reports, shows "error", and the value is saved again on the next change', async () => {
    let fail = true;
    const save = vi.fn(async (_value: string) => {
      if (fail) throw new Error('disk full');
    });
    const { c, states, failures } = controller('a', save);
    c.change('b');
    await vi.advanceTimersByTimeAsync(400);
    expect(states.at(-1)).toBe('error');
    expect(failures).toHaveLength(1);
    fail = false;
    c.change('b2');
    c.change('b');
    await vi.advanceTimersByTimeAsync(400);
    expect(save.mock.calls.map((x) => x[0])).toEqual(['b', 'b']);
    expect(states.at(-1)).toBe('saved');
  });

  it('flush runs the pending save at once and waits; discard forgets it', async () => {
    const save = vi.fn(async () => {});
    const { c, states } = controller('a', save);
    c.change('b');
    await c.flush();
    expect(save.mock.calls).toEqual([['b']]);
    c.change('c');
    c.discard();
    await vi.advanceTimersByTimeAsync(1000);
    expect(save).toHaveBeenCalledTimes(1);
    expect(states.at(-1)).toBe('idle');
    await c.flush(); // nothing pending: nothing saved
    expect(save).toHaveBeenCalledTimes(1);
  });

  it('a change during a running save gets a save of its own; the earlier finishing does not claim "saved"', async () => {
    const gate = gatedSave<string>();
    const { c, states } = controller('a', gate.save);
    c.change('b');
    await vi.advanceTimersByTimeAsync(400);
    c.change('c');
    gate.calls[0]!.done();
    await vi.advanceTimersByTimeAsync(0);
    expect(states.at(-1)).toBe('pending');
    await vi.advanceTimersByTimeAsync(400);
    expect(gate.calls.map((x) => x.value)).toEqual(['b', 'c']);
    gate.calls[1]!.done();
    await vi.advanceTimersByTimeAsync(0);
    expect(states.at(-1)).toBe('saved');
  });

  it('a value typed back to the one being saved needs no second save', async () => {
    const gate = gatedSave<string>();
    const { c } = controller('a', gate.save);
    c.change('b');
    await vi.advanceTimersByTimeAsync(400);
    c.change('bx');
    c.change('b');
    gate.calls[0]!.done();
    await vi.advanceTimersByTimeAsync(1000);
    expect(gate.calls).toHaveLength(1);
  });

  it('closing with a save pending runs it at once; closing without one saves nothing', async () => {
    const save = vi.fn(async () => {});
    const { c } = controller('a', save);
    c.close();
    c.change('b');
    c.close();
    expect(save.mock.calls).toEqual([['b']]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(save).toHaveBeenCalledTimes(1);
  });
});

describe('useAutosave', () => {
  it('shows the toast of a failed save', async () => {
    const { result, rerender } = renderHook(({ v }) => useAutosave(v, async () => Promise.reject(new Error('locked'))), {
      initialProps: { v: { n: 1 } },
    });
    rerender({ v: { n: 2 } });
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(result.current.status).toBe('error');
    expect(useToastStore.getState().toasts.map((t) => [t.text, t.kind])).toEqual([["Couldn't save changes — locked", 'error']]);
  });

  it('a value with its members reordered is no change', async () => {
    const save = vi.fn(async () => {});
    const { result, rerender } = renderHook(({ v }) => useAutosave(v, save), { initialProps: { v: { a: 1, b: 2 } as object } });
    rerender({ v: { b: 2, a: 1 } });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(save).not.toHaveBeenCalled();
    expect(result.current.status).toBe('idle');
  });
});

type Rows = VariableRow[];
const r = (key: string, value: string): VariableRow => ({ id: `id-${key}`, key, value, enabled: true });

/** A stored row list with a save that writes it, like a store behind an editor. */
function storedRows(initial: Rows) {
  const store = { rows: initial, saves: [] as Rows[], gate: null as null | Promise<void> };
  const save = async (rows: Rows) => {
    if (store.gate) await store.gate;
    store.saves.push(rows);
    store.rows = rows;
  };
  return { store, save };
}

function renderDraft(initial: Rows, wrapper?: ({ children }: { children: ReactNode }) => ReactNode) {
  const { store, save } = storedRows(initial);
  const hook = renderHook(({ upstream }) => useMergedDraft<Rows>(upstream, mergeRows, save), {
    initialProps: { upstream: store.rows },
    wrapper,
  });
  const sync = () => hook.rerender({ upstream: store.rows });
  return { store, hook, sync };
}

describe('useMergedDraft', () => {
  it('merges a change made elsewhere with the local edit', async () => {
    const { store, hook, sync } = renderDraft([r('a', '1'), r('b', '2')]);
    act(() => hook.result.current.setDraft((rows) => rows.map((x) => (x.key === 'a' ? { ...x, value: 'mine' } : x))));
    store.rows = [r('a', '1'), r('b', 'theirs'), r('c', 'new')];
    sync();
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(store.saves).toEqual([[r('a', 'mine'), r('b', 'theirs'), r('c', 'new')]]);
    sync();
    expect(hook.result.current.draft).toEqual(store.rows);
    expect(hook.result.current.status).toBe('saved');
  });

  it('without local edits the draft follows the store and nothing is written', async () => {
    const { store, hook, sync } = renderDraft([r('a', '1')]);
    store.rows = [r('a', 'from a script')];
    sync();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(hook.result.current.draft).toEqual([r('a', 'from a script')]);
    expect(store.saves).toEqual([]);
    expect(hook.result.current.status).toBe('idle');
  });

  it('typing during a save is kept and saved next, rebased on what was written', async () => {
    const { store, hook, sync } = renderDraft([r('a', '1'), r('b', '2')]);
    let open!: () => void;
    store.gate = new Promise((done) => (open = done));
    act(() => hook.result.current.setDraft((rows) => rows.map((x) => (x.key === 'a' ? { ...x, value: 'first' } : x))));
    store.rows = [r('a', '1'), r('b', 'theirs')];
    sync();
    await act(() => vi.advanceTimersByTimeAsync(400)); // the save starts and waits
    act(() => hook.result.current.setDraft((rows) => [...rows, r('z', 'typed meanwhile')]));
    store.gate = null;
    await act(async () => open());
    sync();
    expect(hook.result.current.draft).toEqual([r('a', 'first'), r('b', 'theirs'), r('z', 'typed meanwhile')]);
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(store.saves).toEqual([
      [r('a', 'first'), r('b', 'theirs')],
      [r('a', 'first'), r('b', 'theirs'), r('z', 'typed meanwhile')],
    ]);
  });

  it('a pending edit is saved when the editor closes', async () => {
    const { store, hook } = renderDraft([r('a', '1')]);
    act(() => hook.result.current.setDraft([r('a', 'closing')]));
    hook.unmount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(store.saves).toEqual([[r('a', 'closing')]]);
  });

  it('under StrictMode, mounting saves nothing and one edit saves once, also when closing early', async () => {
    const { store, hook } = renderDraft([r('a', '1')], StrictMode);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(store.saves).toEqual([]);
    act(() => hook.result.current.setDraft([r('a', '2')]));
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(store.saves).toEqual([[r('a', '2')]]);
    act(() => hook.result.current.setDraft([r('a', '3')]));
    hook.unmount();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(store.saves).toEqual([[r('a', '2')], [r('a', '3')]]);
  });
});
