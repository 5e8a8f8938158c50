// @vitest-environment jsdom
// The request side against the stores and an in-memory engine: the empty
// state, method menu, URL and query rows in step, path variables, curl paste,
// settings entries and saving.
import '../tests/support/ranges';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { defaultCollectionData, defaultRequestData, type RequestData } from '../shell/documents';
import { FakeEngine } from '../tests/support/fakeEngine';

const engine = vi.hoisted(() => ({ current: undefined as unknown as { call(m: string, p?: unknown): Promise<unknown> } }));
vi.mock('../shell/bridge', async (original) => ({
  ...(await original<typeof import('../shell/bridge')>()),
  callBackend: (method: string, params?: unknown) => engine.current.call(method, params),
}));

const { AskHost, ToastHost, TooltipProvider } = await import('../shell/kit');
const { useToastStore } = await import('../shell/kit/toast');
const ws = await import('../shell/workspace');
const tabs = await import('../shell/tabs');
const { RequestWorkbench } = await import('./RequestWorkbench');

let fake: FakeEngine;

beforeEach(async () => {
  fake = new FakeEngine();
  engine.current = fake;
  fake.projects.set('p1', { id: 'p1', name: 'One', sort: 0, data: {} });
  fake.nodes.set('c1', { id: 'c1', projectId: 'p1', parentId: null, kind: 'collection', name: 'API', sort: 0, data: defaultCollectionData() });
  fake.nodes.set('r1', { id: 'r1', projectId: 'p1', parentId: 'c1', kind: 'request', name: 'List', sort: 0, data: defaultRequestData() });
  useToastStore.setState({ toasts: [] });
  await ws.loadWorkspace();
  await tabs.loadTabs('p1');
  tabs.tabsStore.setState({ byProject: { p1: { tabs: [], activeId: null, recent: [] } }, exec: {}, history: {} });
  render(
    <TooltipProvider>
      <RequestWorkbench />
      <AskHost />
      <ToastHost />
    </TooltipProvider>,
  );
});
afterEach(cleanup);

const doc = (): RequestData => tabs.activeTabOf('p1')!.doc;
const toasts = () => useToastStore.getState().toasts.map((t) => t.text);
const settle = () => act(() => new Promise((r) => setTimeout(r, 10)));

function openMenu(name: string) {
  const trigger = screen.getByRole('button', { name });
  trigger.focus();
  fireEvent.keyDown(trigger, { key: 'Enter' });
  return screen.getByRole('menu');
}

function paste(text: string) {
  const url = screen.getByRole('textbox', { name: 'URL' });
  const event = new Event('paste', { bubbles: true, cancelable: true }) as Event & { clipboardData: unknown };
  event.clipboardData = { getData: (type: string) => (type === 'text/plain' ? text : '') };
  act(() => {
    url.dispatchEvent(event);
  });
  return event.defaultPrevented;
}

it('starts empty, then edits method, URL and query rows in step and saves them to the request', async () => {
  expect(screen.getByText('Send a request')).toBeTruthy();
  expect(screen.getByRole('button', { name: 'Import' })).toBeTruthy();
  act(() => tabs.openRequestTab('r1'));
  expect(screen.getByRole('tab', { name: 'Params' }).getAttribute('aria-selected')).toBe('true');
  expect(screen.getByRole('button', { name: 'Saved' })).toBeTruthy();

  fireEvent.click(within(openMenu('Method GET')).getByRole('menuitem', { name: 'POST' }));
  fireEvent.change(screen.getByRole('textbox', { name: 'URL' }), { target: { value: 'https://api.test/users/:id/{postId}?a=1&b' } });
  expect(doc()).toMatchObject({ method: 'POST', url: 'https://api.test/users/:id/{postId}?a=1&b' });
  expect(doc().params.map((r) => [r.key, r.value, r.enabled])).toEqual([
    ['a', '1', true],
    ['b', '', true],
  ]);
  expect(screen.getByRole('tab', { name: 'Params 4' })).toBeTruthy();
  expect(screen.getByText('Path variables')).toBeTruthy();
  const pathTable = screen.getByRole('table', { name: 'Path variables' });
  expect(within(pathTable).getAllByRole('textbox', { name: 'Key' }).map((i) => (i as HTMLInputElement).value)).toEqual(['id', 'postId', '']);

  const query = screen.getByRole('table', { name: 'Query parameters' });
  fireEvent.click(within(query).getAllByRole('checkbox', { name: 'Enabled' })[0]!);
  expect(doc().url).toBe('https://api.test/users/:id/{postId}?b');
  fireEvent.change(screen.getByRole('textbox', { name: 'URL' }), { target: { value: 'https://api.test/users/:id/{postId}?b&c=3' } });
  expect(doc().params.map((r) => [r.key, r.value, r.enabled])).toEqual([
    ['b', '', true],
    ['c', '3', true],
    ['a', '1', false],
  ]);

  expect(screen.getByRole('button', { name: 'Save request' })).toBeTruthy();
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Save request' }));
  });
  expect(fake.nodes.get('r1').data).toMatchObject({ method: 'POST', url: 'https://api.test/users/:id/{postId}?b&c=3' });
  expect(screen.getByRole('button', { name: 'Saved' })).toBeTruthy();
});

it('takes a custom method cleaned, and GraphQL with its query section', async () => {
  act(() => tabs.openRequestTab('r1'));
  fireEvent.click(within(openMenu('Method GET')).getByRole('menuitem', { name: 'Custom method…' }));
  const dialog = await screen.findByRole('dialog', { name: 'Custom HTTP method' });
  fireEvent.change(within(dialog).getByRole('textbox'), { target: { value: 'm-search!' } });
  await act(async () => {
    fireEvent.click(within(dialog).getByRole('button', { name: 'Use method' }));
  });
  expect(doc().method).toBe('M-SEARCH');
  expect(screen.getByRole('button', { name: 'Method M-SEARCH' })).toBeTruthy();

  fireEvent.click(within(openMenu('Method M-SEARCH')).getByRole('menuitem', { name: 'GraphQL' }));
  await settle();
  expect(doc()).toMatchObject({ protocol: 'graphql', method: 'POST', body: { mode: 'graphql' } });
  expect(screen.getByRole('button', { name: 'Method GQL' })).toBeTruthy();
  expect(screen.getByRole('tab', { name: 'Query •' })).toBeTruthy();
});

it('imports a pasted curl command, keeping scripts and description, and leaves the request alone when it cannot', () => {
  act(() => tabs.openRequestTab('r1'));
  act(() => tabs.editTabDoc(tabs.activeTabOf('p1')!.id, (d) => ({ ...d, scripts: { pre: 'a()', post: '' }, description: 'Keep me' })));

  expect(paste('  CURL -X PUT https://x.test/items?q=1 -H "Content-Type: application/json" -d \'{"a":1}\' --frobnicate')).toBe(true);
  expect(doc()).toMatchObject({
    method: 'PUT',
    headers: [{ key: 'Content-Type', value: 'application/json', enabled: true }],
    body: { mode: 'json', raw: '{"a":1}' },
    scripts: { pre: 'a()', post: '' },
    description: 'Keep me',
  });
  expect(doc().url).toMatch(/^https:\/\/x\.test\/items/);
  expect(doc().params.map((r) => [r.key, r.value])).toEqual([['q', '1']]);
  expect(toasts().at(-1)).toMatch(/^Imported cURL with 1 note: /);

  const before = JSON.stringify(doc());
  expect(paste('curl -X POST')).toBe(true);
  expect(JSON.stringify(doc())).toBe(before);
  expect(toasts().at(-1)).toBe("Couldn't parse that cURL command: No URL found in cURL command");

  expect(paste('curlx https://x.test')).toBe(false);
  expect(JSON.stringify(doc())).toBe(before);
});

it('stores whole non-negative timeouts and redirect counts only, and removes a cleared one', () => {
  act(() => tabs.openRequestTab('r1'));
  fireEvent.click(screen.getByRole('tab', { name: 'Settings' }));
  const timeout = screen.getByLabelText(/^Timeout \(ms\)/);
  const redirects = screen.getByLabelText(/^Max redirects/);
  expect(timeout.getAttribute('placeholder')).toBe('30000');
  expect(screen.getByText('Project default: 30000 ms')).toBeTruthy();
  for (const [field, key] of [
    [timeout, 'timeoutMs'],
    [redirects, 'maxRedirects'],
  ] as const) {
    fireEvent.change(field, { target: { value: '2500' } });
    expect(doc().settings[key]).toBe(2500);
    for (const bad of ['-5', '1.5']) {
      fireEvent.change(field, { target: { value: bad } });
      expect(doc().settings[key]).toBe(2500);
    }
    fireEvent.change(field, { target: { value: '0' } });
    expect(doc().settings[key]).toBe(0);
    fireEvent.change(field, { target: { value: '' } });
    expect(key in doc().settings).toBe(false);
  }
  fireEvent.change(screen.getByLabelText(/^Verify TLS certificates/), { target: { value: 'off' } });
  expect(doc().settings).toEqual({ verifyTls: false });
  expect(screen.getByRole('note').textContent).toMatch(/^TLS verification is off for this request\./);
  fireEvent.change(screen.getByLabelText(/^Verify TLS certificates/), { target: { value: 'default' } });
  expect(doc().settings).toEqual({});
});
