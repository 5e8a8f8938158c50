// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { defaultCollectionData, defaultRequestData } from '../shell/documents';
import { FakeEngine } from '../shell/workspace/fakeEngine';

const engine = vi.hoisted(() => ({ current: undefined as unknown as { call(m: string, p?: unknown): Promise<unknown> } }));

vi.mock('../shell/bridge', () => ({
  BackendError: class extends Error {},
  callBackend: (method: string, params?: unknown) => engine.current.call(method, params),
}));

const { TooltipProvider } = await import('../shell/kit');
const ws = await import('../shell/workspace');
const tabs = await import('../shell/tabs');
const { RequestWorkbench } = await import('./RequestWorkbench');

afterEach(cleanup);

it('edits the method and URL of the active tab and saves them to its request', async () => {
  const fake = new FakeEngine();
  engine.current = fake;
  fake.projects.set('p1', { id: 'p1', name: 'One', sort: 0, data: {} });
  fake.nodes.set('c1', { id: 'c1', projectId: 'p1', parentId: null, kind: 'collection', name: 'API', sort: 0, data: defaultCollectionData() });
  fake.nodes.set('r1', { id: 'r1', projectId: 'p1', parentId: 'c1', kind: 'request', name: 'List', sort: 0, data: defaultRequestData() });
  await ws.loadWorkspace();
  await tabs.loadTabs('p1');
  render(
    <TooltipProvider>
      <RequestWorkbench />
    </TooltipProvider>,
  );
  expect(screen.getByText('No request open')).toBeTruthy();
  act(() => tabs.openRequestTab('r1'));
  fireEvent.change(screen.getByLabelText('Method'), { target: { value: 'POST' } });
  fireEvent.change(screen.getByLabelText('URL'), { target: { value: 'https://api.test/items' } });
  expect(screen.getByRole('button', { name: 'Close List (unsaved changes)' })).toBeTruthy();
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
  });
  expect(fake.nodes.get('r1').data).toMatchObject({ method: 'POST', url: 'https://api.test/items' });
  expect(screen.getByRole('button', { name: 'Close List' })).toBeTruthy();
});
