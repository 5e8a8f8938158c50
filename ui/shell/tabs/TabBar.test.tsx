// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultCollectionData, defaultRequestData } from '../documents';
import { FakeEngine } from '../../tests/support/fakeEngine';

const engine = vi.hoisted(() => ({ current: undefined as unknown as { call(m: string, p?: unknown): Promise<unknown> } }));

vi.mock('../bridge', () => {
  class BackendError extends Error {
    code: string;
    constructor(code: string, message: string) {
      super(message);
      this.code = code;
    }
  }
  return { BackendError, callBackend: (method: string, params?: unknown) => engine.current.call(method, params) };
});

const { AskHost, TooltipProvider } = await import('../kit');
const ws = await import('../workspace');
const tabs = await import('./index');

const fake = new FakeEngine();
engine.current = fake;
fake.projects.set('p1', { id: 'p1', name: 'One', sort: 0, data: {} });
fake.nodes.set('c1', { id: 'c1', projectId: 'p1', parentId: null, kind: 'collection', name: 'API', sort: 0, data: defaultCollectionData() });
for (const [id, method] of [
  ['r1', 'GET'],
  ['r2', 'DELETE'],
  ['r3', 'POST'],
] as const)
  fake.nodes.set(id, { id, projectId: 'p1', parentId: 'c1', kind: 'request', name: `Req ${id}`, sort: 0, data: defaultRequestData({ method, url: `https://api.test/${id}` }) });
await ws.loadWorkspace();
await tabs.loadTabs('p1');

const row = () => tabs.tabsStore.getState().byProject.p1!;

function renderBar() {
  return render(
    <TooltipProvider>
      <tabs.TabBar />
      <AskHost />
    </TooltipProvider>,
  );
}

beforeEach(() => {
  act(() => {
    for (const t of row().tabs) tabs.closeTab(t.id);
    for (const id of ['r1', 'r2', 'r3']) tabs.openRequestTab(id);
  });
});

afterEach(cleanup);

describe('TabBar', () => {
  it('shows the tabs with their methods, selection, marks and close labels', () => {
    act(() => {
      tabs.editTabDoc(row().tabs[1]!.id, (d) => ({ ...d, url: 'changed' }));
      tabs.togglePinTab(row().tabs[0]!.id);
      tabs.setTabExec(row().tabs[2]!.id, { running: true });
    });
    renderBar();
    const list = screen.getByRole('tablist', { name: 'Open requests' });
    const items = within(list).getAllByRole('tab');
    expect(items.map((t) => t.getAttribute('aria-selected'))).toEqual(['false', 'false', 'true']);
    expect(items.map((t) => t.tabIndex)).toEqual([-1, -1, 0]);
    expect(items[0]!.textContent).toContain('GET');
    expect(within(items[0]!).getByLabelText('Pinned')).toBeTruthy();
    expect(items[1]!.textContent).toContain('DEL');
    expect(within(items[2]!).getByRole('status', { name: 'Sending' })).toBeTruthy();
    expect(within(items[1]!).getByRole('button', { name: 'Close Req r2 (unsaved changes)' })).toBeTruthy();
    expect(within(items[0]!).getByRole('button', { name: 'Close Req r1' })).toBeTruthy();
  });

  it('activates on click, closes a clean tab on a middle click and opens a blank request', () => {
    renderBar();
    fireEvent.click(screen.getByRole('tab', { name: /Req r1/ }));
    expect(screen.getByRole('tab', { name: /Req r1/ }).getAttribute('aria-selected')).toBe('true');
    fireEvent(screen.getByRole('tab', { name: /Req r2/ }), new MouseEvent('auxclick', { bubbles: true, button: 1 }));
    expect(screen.queryByRole('tab', { name: /Req r2/ })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'New request' }));
    const draft = screen.getByRole('tab', { name: /Untitled request/ });
    expect(draft.className).toContain('is-draft');
    expect(draft.getAttribute('aria-selected')).toBe('true');
  });

  it('asks before closing a tab with edits and closes it on "Discard changes"', async () => {
    act(() => tabs.editTabDoc(row().tabs[0]!.id, (d) => ({ ...d, url: 'changed' })));
    renderBar();
    fireEvent.click(screen.getByRole('button', { name: 'Close Req r1 (unsaved changes)' }));
    await act(async () => {});
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('Close Req r1 without saving?');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Discard changes' }));
    await act(async () => {});
    expect(screen.queryByRole('tab', { name: /Req r1/ })).toBeNull();
    expect(row().tabs.map((t) => t.name)).toEqual(['Req r2', 'Req r3']);
  });

  it('drops a dragged tab at the position of the tab it is dropped on', () => {
    renderBar();
    const [first, , third] = screen.getAllByRole('tab');
    const dataTransfer = { setData: vi.fn(), getData: vi.fn(), effectAllowed: '', dropEffect: '' };
    fireEvent.dragStart(first!, { dataTransfer });
    fireEvent.dragOver(third!, { dataTransfer });
    fireEvent.drop(third!, { dataTransfer });
    expect(row().tabs.map((t) => t.name)).toEqual(['Req r2', 'Req r3', 'Req r1']);
  });
});
