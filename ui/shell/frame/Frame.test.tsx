// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { FakeEngine } from '../../tests/support/fakeEngine';

const engine = vi.hoisted(() => ({ current: undefined as unknown as { call(m: string, p?: unknown): Promise<unknown> } }));

vi.mock('../bridge', () => ({
  BackendError: class extends Error {},
  callBackend: (method: string, params?: unknown) => engine.current.call(method, params),
  onEngineEvent: () => () => {},
}));

const { Frame } = await import('./Frame');

afterEach(cleanup);

it('boots an empty workspace, creates a project and writes its tabs when the page goes away', async () => {
  const fake = new FakeEngine();
  engine.current = fake;
  render(<Frame />);
  await act(async () => {});
  fireEvent.click(await screen.findByRole('button', { name: /Start an empty project/ }));
  fireEvent.change(await screen.findByPlaceholderText('Project name'), { target: { value: '  My project ' } });
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Create project' }));
  });
  // The request workbench loads when first shown.
  fireEvent.click((await screen.findAllByRole('button', { name: 'New request' }, { timeout: 20000 }))[0]!);
  expect(screen.getByRole('tab', { name: /Untitled request/ })).toBeTruthy();
  const project = [...fake.projects.values()][0];
  expect(project.name).toBe('My project');
  expect(fake.kv.get('lastProject')).toBe(project.id);
  // Pending tab saves are written when the page goes away.
  await act(async () => void window.dispatchEvent(new Event('pagehide')));
  expect((fake.kv.get(`tabs:${project.id}`) as { tabs: unknown[] }).tabs).toHaveLength(1);
}, 30000);
