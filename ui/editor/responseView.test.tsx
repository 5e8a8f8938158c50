// @vitest-environment jsdom
// The response viewer's states and actions on an exec state, with the engine
// and the host's dialogs stubbed.
import '../tests/support/ranges';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import type { ExecState } from '../shell/tabs';
import type { WireResponse } from '../execution';

const host = vi.hoisted(() => ({
  call: vi.fn<(method: string, params?: unknown) => Promise<unknown>>(),
  savePath: vi.fn<() => Promise<string | null>>(),
  copied: [] as string[],
}));
vi.mock('../shell/bridge', async (original) => ({
  ...(await original<typeof import('../shell/bridge')>()),
  callBackend: (method: string, params?: unknown) => host.call(method, params),
  pickSavePath: () => host.savePath(),
  copyText: async (text: string) => {
    host.copied.push(text);
  },
}));

const { BackendError } = await import('../shell/bridge');
const { ToastHost, TooltipProvider } = await import('../shell/kit');
const { useToastStore } = await import('../shell/kit/toast');
const { ResponseView } = await import('./ResponseView');

const toasts = () => useToastStore.getState().toasts.map((t) => `${t.kind}: ${t.text}`);

function response(fields: Partial<WireResponse> = {}): WireResponse {
  return {
    id: 'req-1',
    status: 200,
    statusText: 'OK',
    httpVersion: 'HTTP/1.1',
    headers: [['content-type', 'application/json']],
    cookies: [],
    bodyText: '{"a":1}',
    bodySize: 7,
    truncated: false,
    contentType: 'application/json',
    url: 'http://127.0.0.1:9/x',
    redirects: [],
    timing: { totalMs: 1234, ttfbMs: 1000, downloadMs: 234 },
    remoteAddr: '127.0.0.1:9',
    ...fields,
  };
}

function show(exec: ExecState) {
  return render(
    <TooltipProvider>
      <ResponseView tabId="t1" exec={exec} />
      <ToastHost />
    </TooltipProvider>,
  );
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 20)));

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  host.call.mockReset();
  host.savePath.mockReset();
  host.copied = [];
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

it.each<[string, ExecState, string[]]>([
  ['nothing sent yet', { running: false }, ['No response yet']],
  ['waiting without a URL', { running: true }, ['Waiting for the server…']],
  ['waiting for a URL', { running: true, sentUrl: 'https://api.test/a' }, ['Waiting for https://api.test/a…']],
  [
    'a cancelled request',
    { running: false, error: { kind: 'cancelled', message: 'Request cancelled' } },
    ['Request cancelled', 'You cancelled this request.'],
  ],
  [
    'a declined confirmation',
    { running: false, error: { kind: 'aborted', message: 'Not sent — you cancelled the confirmation.' } },
    ['Request failed', "The request wasn't sent."],
  ],
  [
    'a script error with undefined variables and logs',
    {
      running: false,
      error: { kind: 'script', message: 'boom' },
      missing: ['a', 'b'],
      logs: [{ level: 'warn', message: 'careful' }],
    },
    ['Request failed', 'boom', 'A script threw an error. Fix it in the Scripts tab and send again.', 'Undefined variables: a, b', 'careful'],
  ],
  ['a kind without a hint', { running: false, error: { kind: 'redirect', message: 'Too many redirects' } }, ['Request failed', 'Too many redirects']],
])('shows %s', (_, exec, texts) => {
  show(exec);
  for (const text of texts) expect(screen.getAllByText(text).length).toBeGreaterThan(0);
  if (exec.logs) expect(document.querySelector('.console-line.lvl-warn')?.textContent).toBe('careful');
});

it('shows a response with a failed post-response script in full, the error in the meta bar', async () => {
  show({
    running: false,
    response: response({ redirects: ['a', 'b'] }),
    error: { kind: 'script', message: 'post failed' },
    missing: ['token'],
    tests: [
      { name: 'ok', passed: true },
      { name: 'bad', passed: false, error: 'expected 1 to equal 2' },
    ],
    logs: [],
  });
  expect(screen.getByText('1.23 s')).toBeTruthy();
  expect(screen.getByText('7 B')).toBeTruthy();
  expect(screen.getByText('2 redirects')).toBeTruthy();
  expect(screen.getByText('1 undefined variable')).toBeTruthy();
  expect(screen.getByText('post failed')).toBeTruthy();
  const testsTab = screen.getByRole('tab', { name: 'Tests 1/2' });
  expect(testsTab.querySelector('.req-tab-badge')?.className).toContain('tone-err');
  expect(screen.getByRole('tab', { name: 'Headers 1' })).toBeTruthy();
  expect(screen.getByRole('tab', { name: 'Cookies' })).toBeTruthy();
  await settle();
  expect(screen.getByRole('textbox', { name: 'Response body' })).toBeTruthy();
  fireEvent.click(testsTab);
  const [ok, bad] = within(screen.getByRole('list', { name: 'Test results' })).getAllByRole('listitem');
  expect(within(ok!).getByRole('img', { name: 'Passed' })).toBeTruthy();
  expect(within(bad!).getByRole('img', { name: 'Failed' })).toBeTruthy();
  expect(bad!.textContent).toBe('badexpected 1 to equal 2');
});

it('tells when the engine no longer holds a body to copy or save', async () => {
  show({ running: false, response: response({ truncated: true, bodySize: 30_000_000 }) });
  host.call.mockRejectedValue(new BackendError('not_found', 'no cached body for req-1'));
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Copy body' }));
  });
  expect(host.call).toHaveBeenCalledWith('http.body', { id: 'req-1' });
  expect(host.copied).toEqual([]);
  expect(toasts()).toEqual(["error: Couldn't copy the body — no cached body for req-1"]);

  host.savePath.mockResolvedValueOnce(null);
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Save body to file' }));
  });
  expect(host.call).toHaveBeenCalledTimes(1);

  host.savePath.mockResolvedValueOnce('/tmp/out.json');
  host.call.mockRejectedValue(new BackendError('not_found', 'response body is no longer cached'));
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Save body to file' }));
  });
  expect(host.call).toHaveBeenLastCalledWith('http.saveBody', { id: 'req-1', path: '/tmp/out.json' });
  expect(toasts().at(-1)).toBe("error: Couldn't save the body — response body is no longer cached");
});

it('copies the body it holds without asking the engine, and the full one when it holds part', async () => {
  const { unmount } = show({ running: false, response: response() });
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Copy body' }));
  });
  expect(host.call).not.toHaveBeenCalled();
  expect(host.copied).toEqual(['{"a":1}']);
  expect(toasts()).toEqual(['ok: Response body copied']);
  unmount();

  show({ running: false, response: response({ truncated: true, bodyText: '{"a"' }) });
  host.call.mockResolvedValue({ text: '{"a":[1,2,3]}' });
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Copy body' }));
  });
  expect(host.copied.at(-1)).toBe('{"a":[1,2,3]}');
});

it('shows the raw text with the reason when the format worker fails, instead of formatting forever', async () => {
  class FailingWorker {
    private listeners = new Map<string, ((e: unknown) => void)[]>();
    addEventListener(type: string, l: (e: unknown) => void) {
      this.listeners.set(type, [...(this.listeners.get(type) ?? []), l]);
    }
    postMessage() {
      setTimeout(() => {
        for (const l of this.listeners.get('error') ?? []) l({ message: 'Worker script failed to load', preventDefault() {} });
      }, 5);
    }
    terminate() {}
  }
  vi.stubGlobal('Worker', FailingWorker);
  const text = JSON.stringify({ list: 'x'.repeat(250_000) });
  show({ running: false, response: response({ bodyText: text, bodySize: text.length }) });
  expect(screen.getByText('Formatting')).toBeTruthy();
  await act(() => new Promise((r) => setTimeout(r, 50)));
  expect(screen.queryByText('Formatting')).toBeNull();
  expect(screen.getByText("Couldn't format: Worker script failed to load. Showing raw.")).toBeTruthy();
  expect(screen.getByRole('textbox', { name: 'Response body' })).toBeTruthy();
});
