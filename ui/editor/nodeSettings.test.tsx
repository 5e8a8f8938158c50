// @vitest-environment jsdom
// The collection and folder settings dialog against the stores and an
// in-memory engine.
import '../tests/support/ranges';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { BackendError } from '../shell/bridge';
import { defaultCollectionData, defaultFolderData } from '../shell/documents';
import { FakeEngine } from '../tests/support/fakeEngine';

const engine = vi.hoisted(() => ({ current: undefined as unknown as { call(m: string, p?: unknown): Promise<unknown> } }));
vi.mock('../shell/bridge', async (original) => ({
  ...(await original<typeof import('../shell/bridge')>()),
  callBackend: (method: string, params?: unknown) => engine.current.call(method, params),
}));

const { ToastHost, TooltipProvider } = await import('../shell/kit');
const { useToastStore } = await import('../shell/kit/toast');
const ws = await import('../shell/workspace');
const { NodeSettingsDialog, openNodeSettings, nodeSettingsStore } = await import('./NodeSettingsDialog');

let fake: FakeEngine;

beforeEach(async () => {
  fake = new FakeEngine();
  engine.current = fake;
  fake.projects.set('p1', { id: 'p1', name: 'One', sort: 0, data: {} });
  fake.nodes.set('c1', {
    id: 'c1',
    projectId: 'p1',
    parentId: null,
    kind: 'collection',
    name: 'API',
    sort: 0,
    data: { ...defaultCollectionData(), variables: [{ key: 'key', value: '', enabled: true, secret: true }], notes: 'kept' },
  });
  fake.secrets.set('p1\0c1\0key', 's3cret');
  fake.nodes.set('f1', { id: 'f1', projectId: 'p1', parentId: 'c1', kind: 'folder', name: 'Users', sort: 0, data: defaultFolderData() });
  useToastStore.setState({ toasts: [] });
  nodeSettingsStore.setState({ nodeId: null });
  await ws.loadWorkspace();
  render(
    <TooltipProvider>
      <NodeSettingsDialog />
      <ToastHost />
    </TooltipProvider>,
  );
});
afterEach(cleanup);

const typeOptions = (dialog: HTMLElement) =>
  [...(within(dialog).getByLabelText('Type') as HTMLSelectElement).options].map((o) => o.textContent);

it('edits a collection on a copy and saves it with its secret apart, keeping the old name when the new one is blank', async () => {
  act(() => openNodeSettings('c1'));
  const dialog = screen.getByRole('dialog', { name: 'Collection settings' });
  expect(within(dialog).getByText('API')).toBeTruthy();
  fireEvent.change(within(dialog).getByLabelText('Name'), { target: { value: '   ' } });
  fireEvent.change(within(dialog).getByLabelText('Description'), { target: { value: 'The public API' } });

  fireEvent.click(within(dialog).getByRole('tab', { name: 'Variables' }));
  const values = within(within(dialog).getByRole('table', { name: 'Collection variables' })).getAllByLabelText('Value');
  expect((values[0] as HTMLInputElement).value).toBe('s3cret');
  fireEvent.change(values[0]!, { target: { value: 'rotated' } });

  fireEvent.click(within(dialog).getByRole('tab', { name: 'Auth' }));
  expect(typeOptions(dialog)).not.toContain('Inherit');
  fireEvent.change(within(dialog).getByLabelText('Type'), { target: { value: 'bearer' } });
  expect(fake.nodes.get('c1').data.auth).toEqual({ type: 'none' });

  await act(async () => {
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
  });
  expect(screen.queryByRole('dialog')).toBeNull();
  const saved = fake.nodes.get('c1');
  expect(saved.name).toBe('API');
  expect(saved.data).toMatchObject({
    description: 'The public API',
    auth: { type: 'bearer', token: '{{access_token}}', prefix: 'Bearer' },
    notes: 'kept',
    variables: [{ key: 'key', value: '', secret: true, enabled: true }],
  });
  expect(fake.secrets.get('p1\0c1\0key')).toBe('rotated');
});

it('offers Inherit to a folder, and keeps the dialog and its edits when saving fails', async () => {
  act(() => openNodeSettings('f1'));
  const dialog = screen.getByRole('dialog', { name: 'Folder settings' });
  expect(within(dialog).queryByRole('tab', { name: 'Variables' })).toBeNull();
  fireEvent.change(within(dialog).getByLabelText('Name'), { target: { value: ' People ' } });
  fireEvent.click(within(dialog).getByRole('tab', { name: 'Auth' }));
  expect(typeOptions(dialog)[0]).toBe('Inherit');
  expect(within(dialog).getByText("Inherits the parent folder's auth, then the collection's, then the project's.")).toBeTruthy();

  fake.failWith = (method) => (method === 'nodes.upsert' ? new BackendError('db', 'disk full') : undefined);
  await act(async () => {
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
  });
  expect(useToastStore.getState().toasts.map((t) => t.text)).toContain("Couldn't save settings — disk full");
  expect(screen.getByRole('dialog', { name: 'Folder settings' })).toBeTruthy();
  fireEvent.click(within(dialog).getByRole('tab', { name: 'Overview' }));
  expect((within(dialog).getByLabelText('Name') as HTMLInputElement).value).toBe(' People ');

  fake.failWith = () => undefined;
  await act(async () => {
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
  });
  expect(fake.nodes.get('f1').name).toBe('People');
  expect('description' in fake.nodes.get('f1').data).toBe(false);

  act(() => openNodeSettings('f1'));
  fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Cancel' }));
  expect(screen.queryByRole('dialog')).toBeNull();
});
