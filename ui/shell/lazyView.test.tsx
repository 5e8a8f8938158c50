// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { create } from 'zustand';
import { lazyDialog, lazyView } from './lazyView';

afterEach(cleanup);

it('a lazy view loads its component on first render and passes its props', async () => {
  const load = vi.fn(async () => (props: { name: string }) => <p>hello {props.name}</p>);
  const View = lazyView(load);
  expect(load).not.toHaveBeenCalled();
  render(<View name="there" />);
  expect(await screen.findByText('hello there')).toBeTruthy();
  expect(load).toHaveBeenCalledTimes(1);
});

it('a lazy dialog loads nothing until first opened, then stays mounted and follows its own state', async () => {
  const store = create<{ open: boolean }>()(() => ({ open: false }));
  const load = vi.fn(async () =>
    function Dialog() {
      const open = store((s) => s.open);
      return <p>{open ? 'dialog open' : 'dialog closed'}</p>;
    },
  );
  const Dialog = lazyDialog(() => store((s) => s.open), load);
  const { container } = render(<Dialog />);
  await act(async () => {});
  expect(load).not.toHaveBeenCalled();
  expect(container.textContent).toBe('');

  await act(async () => store.setState({ open: true }));
  expect(await screen.findByText('dialog open')).toBeTruthy();
  await act(async () => store.setState({ open: false }));
  expect(screen.getByText('dialog closed')).toBeTruthy();
  await act(async () => store.setState({ open: true }));
  expect(screen.getByText('dialog open')).toBeTruthy();
  expect(load).toHaveBeenCalledTimes(1);
});
