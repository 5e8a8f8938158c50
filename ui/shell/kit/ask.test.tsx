// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { confirm, prompt, useAskStore } from './ask';
import { AskHost } from './AskHost';
import { Dialog } from './Dialog';

afterEach(() => {
  cleanup();
  useAskStore.setState({ pending: null });
});

function settled<T>(p: Promise<T>) {
  const state: { done: boolean; value?: T } = { done: false };
  void p.then((v) => {
    state.done = true;
    state.value = v;
  });
  return state;
}

const flush = () => act(async () => {});

describe('questions', () => {
  it('confirm settles true on the confirm button and clears the question', async () => {
    render(<AskHost />);
    let answer!: Promise<boolean>;
    act(() => {
      answer = confirm({ title: 'Delete Users?', message: 'This cannot be undone.', confirmLabel: 'Delete', danger: true });
    });
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('This cannot be undone.');
    expect(dialog.style.width).toBe('440px');
    const del = screen.getByRole('button', { name: 'Delete' });
    expect(del.className).toContain('btn-danger');
    expect(document.activeElement).toBe(del);
    fireEvent.click(del);
    await expect(answer).resolves.toBe(true);
    expect(useAskStore.getState().pending).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['Cancel', (_: HTMLElement) => fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))],
    ['Close', (_: HTMLElement) => fireEvent.click(screen.getByRole('button', { name: 'Close' }))],
    ['Escape', (d: HTMLElement) => fireEvent.keyDown(d, { key: 'Escape' })],
  ])('%s settles a confirmation false and a prompt null', async (_name, dismiss) => {
    render(<AskHost />);
    let yes!: Promise<boolean>;
    act(() => {
      yes = confirm({ title: 'Sure?' });
    });
    expect(screen.getByRole('button', { name: 'Confirm' }).className).toContain('btn-primary');
    dismiss(screen.getByRole('dialog'));
    await expect(yes).resolves.toBe(false);

    let name!: Promise<string | null>;
    act(() => {
      name = prompt({ title: 'Rename', initial: 'Old' });
    });
    dismiss(screen.getByRole('dialog'));
    await expect(name).resolves.toBeNull();
    expect(useAskStore.getState().pending).toBeNull();
  });

  it('a replaced question settles as cancelled and the new one is shown', async () => {
    render(<AskHost />);
    let first!: Promise<string | null>;
    let second!: Promise<boolean>;
    act(() => {
      first = prompt({ title: 'Name it', initial: 'x' });
    });
    act(() => {
      second = confirm({ title: 'Discard changes?' });
    });
    await expect(first).resolves.toBeNull();
    expect(screen.getByRole('dialog').textContent).toContain('Discard changes?');
    expect(screen.queryByRole('textbox')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    await expect(second).resolves.toBe(true);
  });

  it('prompt starts from the initial text, answers trimmed on Enter and stays open when empty', async () => {
    vi.useFakeTimers();
    try {
      render(<AskHost />);
      let answer!: Promise<string | null>;
      act(() => {
        answer = prompt({ title: 'Rename', initial: 'Orders', placeholder: 'Name' });
      });
      const state = settled(answer);
      const input = screen.getByPlaceholderText('Name') as HTMLInputElement;
      expect(input.value).toBe('Orders');
      expect(document.activeElement).toBe(input);
      act(() => vi.advanceTimersByTime(30));
      expect([input.selectionStart, input.selectionEnd]).toEqual([0, 6]);

      fireEvent.change(input, { target: { value: '   ' } });
      fireEvent.submit(input.closest('form')!);
      fireEvent.click(screen.getByRole('button', { name: 'Save' }));
      await flush();
      expect(state.done).toBe(false);
      expect(screen.getByRole('dialog')).toBeTruthy();

      fireEvent.change(input, { target: { value: '  Invoices  ' } });
      fireEvent.submit(input.closest('form')!);
      await flush();
      expect(state).toEqual({ done: true, value: 'Invoices' });
      expect(screen.queryByRole('dialog')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('a plain dialog is 520 px wide and, without a description, is described by its title', () => {
    render(
      <Dialog open onOpenChange={() => {}} title="Import" footer={<button type="button">Done</button>}>
        <p>Body</p>
      </Dialog>,
    );
    const dialog = screen.getByRole('dialog', { name: 'Import' });
    expect(dialog.style.width).toBe('520px');
    expect(dialog.querySelector('.sr-only')!.textContent).toBe('Import');
    expect(dialog.querySelector('.dialog-body')!.textContent).toBe('Body');
    expect(dialog.querySelector('.dialog-foot')!.textContent).toBe('Done');
  });
});
