// The benchmark page of the live console, the runner and the API docs: the
// real components and stores against the real engine, offered to the runner
// as `window.velkinLiveBench`. Each figure comes with a reference measured in
// the same page.
import { createElement, type ReactElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import '../../styles.css';
import { DocsPage, LiveConsole, liveStore, RunnerPage, runnerStore, selectRunTarget, sendLiveMessage, setRunOptions, startLiveConsole, startRun, toggleLiveConnection } from '../../editor';
import { sendForRunner } from '../../execution';
import { callBackend } from '../../shell/bridge';
import { TooltipProvider } from '../../shell/kit';
import { defaultRequestData, newId, type RequestProtocol } from '../../shell/documents';
import { prefsStore } from '../../shell/prefs';
import { activeTabOf, loadTabs, openDraftTab } from '../../shell/tabs';
import { loadWorkspace, workspaceStore } from '../../shell/workspace';

const clock = () => performance.now();
let root: Root | null = null;

function mount(element: ReactElement): HTMLElement {
  const host = document.getElementById('root')!;
  root?.unmount();
  root = createRoot(host);
  root.render(createElement(TooltipProvider, null, element));
  return host;
}

/** The longest task seen between `start` and `stop`, in milliseconds. */
function longTasks() {
  let longest = 0;
  let count = 0;
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      longest = Math.max(longest, entry.duration);
      if (entry.duration > 100) count++;
    }
  });
  observer.observe({ type: 'longtask', buffered: false });
  return {
    stop() {
      for (const entry of observer.takeRecords()) {
        longest = Math.max(longest, entry.duration);
        if (entry.duration > 100) count++;
      }
      observer.disconnect();
      return { longestTaskMs: longest, tasksOver100: count };
    },
  };
}

const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

async function until(test: () => boolean, timeoutMs = 120_000): Promise<void> {
  const started = clock();
  while (!test()) {
    if (clock() - started > timeoutMs) throw new Error('timed out');
    await frame();
  }
}

async function boot(): Promise<void> {
  await loadWorkspace();
  const projectId = workspaceStore.getState().projectId;
  if (projectId) await loadTabs(projectId);
  startLiveConsole();
}

/** One run of the target through the runner page: the whole time and the tasks meanwhile. */
async function runner(targetId: string, iterations: number, concurrency: number, history: boolean, page = true) {
  prefsStore.setState({ historyEnabled: history });
  if (page) mount(createElement(RunnerPage));
  else root?.unmount();
  selectRunTarget(targetId);
  setRunOptions({ iterations, concurrency, delayMs: 0, stopOnFailure: false });
  await frame();
  const tasks = longTasks();
  const started = clock();
  await startRun();
  const ms = clock() - started;
  await frame();
  const rows = runnerStore.getState().rows;
  return { ms, requests: rows.length, passed: rows.filter((r) => r.outcome === 'passed').length, ...tasks.stop() };
}

/** As many bare `http.send` calls through the bridge, `concurrency` at a time. */
async function bare(url: string, projectId: string, n: number, concurrency: number) {
  let next = 0;
  let ok = 0;
  const started = clock();
  await Promise.all(
    Array.from({ length: concurrency }, async () => {
      while (next < n) {
        next++;
        const answer = await callBackend('http.send', {
          id: newId(),
          projectId,
          method: 'GET',
          url,
          headers: [],
          body: { kind: 'none' },
        });
        if (answer.ok?.status === 200) ok++;
      }
    }),
  );
  return { ms: clock() - started, ok };
}

/**
 * Connects a live tab, has the server send `n` numbered messages back to back
 * and waits until the console shows the last one. For WebSocket the burst is
 * asked for with the message "!burst n"; an event stream sends on connect.
 */
async function burst(protocol: RequestProtocol, url: string, n: number, lastText: string) {
  const tabId = openDraftTab(defaultRequestData({ protocol, url }), `${protocol} burst`)!;
  const host = mount(createElement(LiveConsole, { tabId }));
  const tab = activeTabOf(workspaceStore.getState().projectId)!;
  let firstIn = 0;
  const unsubscribe = liveStore.subscribe((s) => {
    if (firstIn === 0 && s.byTab[tabId]?.messages.some((m) => m.dir === 'in')) firstIn = clock();
  });
  const tasks = longTasks();
  await toggleLiveConnection(tab);
  await until(() => liveStore.getState().byTab[tabId]?.status === 'open');
  if (protocol === 'ws') await sendLiveMessage(tabId, `!burst ${n}`);
  await until(() => [...host.querySelectorAll('.rt-in .rt-preview')].some((el) => el.textContent === lastText));
  const shownAt = clock();
  const longest = tasks.stop();
  unsubscribe();
  const lines = liveStore.getState().byTab[tabId]!.messages;
  const messages = lines.filter((m) => m.dir === 'in').map((m) => m.data);
  await toggleLiveConnection(tab);
  return {
    firstToLastMs: shownAt - firstIn,
    lines: lines.length,
    lastLine: lines.at(-1)?.data,
    kept: messages.length,
    first: messages[0],
    last: messages.at(-1),
    inOrder: messages.every((m, i) => i === 0 || Number(m.replace(/\D/g, '')) === Number(messages[i - 1]!.replace(/\D/g, '')) + 1),
    linesInDom: host.querySelectorAll('.rt-msg').length,
    ...longest,
  };
}

/** Mounts the docs view and answers once its list is drawn. */
async function docs() {
  const tasks = longTasks();
  const started = clock();
  const host = mount(createElement(DocsPage));
  await until(() => host.querySelectorAll('.docs-row').length > 0);
  await frame();
  return { firstRenderMs: clock() - started, rowsInDom: host.querySelectorAll('.docs-row').length, ...tasks.stop() };
}

let watching: ReturnType<typeof longTasks> | null = null;

/** The runner's own sends without the runner: `sendForRunner` in a plain loop. */
async function direct(nodeId: string, n: number, history: boolean) {
  prefsStore.setState({ historyEnabled: history });
  const started = clock();
  const writes: Promise<void>[] = [];
  for (let i = 0; i < n; i++) writes.push((await sendForRunner(nodeId, { runtime: {} })).historyWritten);
  await Promise.all(writes);
  return { ms: clock() - started };
}

const velkinLiveBench = {
  direct,
  boot,
  runner,
  bare,
  burst,
  docs,
  watchLongTasks() {
    watching = longTasks();
  },
  stopLongTasks() {
    const result = watching?.stop();
    watching = null;
    return result;
  },
};

declare global {
  interface Window {
    velkinLiveBench: typeof velkinLiveBench;
  }
}

window.velkinLiveBench = velkinLiveBench;
