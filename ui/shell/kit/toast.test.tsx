// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { toast, useToastStore } from './toast';
import { ToastHost } from './ToastHost';

beforeEach(() => {
  vi.useFakeTimers();
  useToastStore.setState({ toasts: [] });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const texts = () => useToastStore.getState().toasts.map((t) => t.text);

describe('toast', () => {
  it('keeps at most four: a fifth drops the oldest at once', () => {
    for (const t of ['a', 'b', 'c', 'd']) toast(t);
    expect(texts()).toEqual(['a', 'b', 'c', 'd']);
    toast('e', 'ok');
    expect(texts()).toEqual(['b', 'c', 'd', 'e']);
    const ids = useToastStore.getState().toasts.map((t) => t.id);
    expect(ids).toEqual([...ids].sort((x, y) => x - y));
    expect(new Set(ids).size).toBe(4);
  });

  it('removes errors after 7 s and every other kind after 4 s', () => {
    toast('failed', 'error');
    toast('saved', 'ok');
    toast('note');
    vi.advanceTimersByTime(3999);
    expect(texts()).toEqual(['failed', 'saved', 'note']);
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual(['failed']);
    vi.advanceTimersByTime(2999);
    expect(texts()).toEqual(['failed']);
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual([]);
  });

  it('renders kinds and runs an action', () => {
    const run = vi.fn();
    render(<ToastHost />);
    act(() => {
      toast("Couldn't save — disk full", 'error');
      toast('Deleted', 'info', { label: 'Undo', run });
    });
    expect(screen.getByText("Couldn't save — disk full").closest('.toast')?.className).toBe('toast toast-error');
    expect(screen.getByRole('status').getAttribute('aria-live')).toBe('polite');
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    expect(run).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(4000));
    expect(screen.queryByText('Deleted')).toBeNull();
    expect(screen.getByText("Couldn't save — disk full")).toBeTruthy();
  });
});
