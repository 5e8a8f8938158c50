// The sidebar tree and the command palette over a project of 10,000 nodes,
// driven by bench/ui/frame-bench.mjs through real key presses and wheel
// turns. Long tasks are collected with a 'longtask' PerformanceObserver; each
// figure has a reference measured in the same page.
import '../../../ui/styles.css';
import { createRoot } from 'react-dom/client';
import type { Root } from 'react-dom/client';
import { Command, defaultFilter } from 'cmdk';
import { defaultCollectionData, defaultFolderData, defaultRequestData } from '../../../ui/shell/documents';
import type { Node } from '../../../ui/shell/documents';
import { TooltipProvider } from '../../../ui/shell/kit';
import { CommandPalette } from '../../../ui/shell/palette/CommandPalette';
import { shownCommands } from '../../../ui/shell/palette/commands';
import { paletteSections, rankSections, requestEntries, sectionRanker } from '../../../ui/shell/palette/paletteItems';
import { openPalette } from '../../../ui/shell/palette/paletteStore';
import { RequestTree } from '../../../ui/shell/tree/RequestTree';
import { startTreeState, treeStateStore } from '../../../ui/shell/tree/treeState';
import { workspaceStore } from '../../../ui/shell/workspace';

const METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE'];
const WORDS = ['orders', 'users', 'invoices', 'carts', 'products', 'payments', 'reviews', 'shipments', 'coupons', 'stock'];

/** 10 collections of 10 folders each, and requests spread over the folders: 10,000 nodes in all. */
function project(): Record<string, Node> {
  const nodes: Record<string, Node> = {};
  const add = (n: Node) => (nodes[n.id] = n);
  let count = 0;
  for (let c = 0; c < 10; c++) {
    const cid = `c${c}`;
    add({ id: cid, projectId: 'p', parentId: null, kind: 'collection', name: `Service ${c}`, sort: c, data: defaultCollectionData() });
    count++;
    for (let f = 0; f < 10; f++) {
      const fid = `${cid}f${f}`;
      add({ id: fid, projectId: 'p', parentId: cid, kind: 'folder', name: `${WORDS[f]} ${c}`, sort: f, data: defaultFolderData() });
      count++;
    }
  }
  for (let i = 0; count < 10_000; i++, count++) {
    const c = i % 10;
    const f = Math.floor(i / 10) % 10;
    const word = WORDS[(i * 7) % WORDS.length];
    add({
      id: `r${i}`,
      projectId: 'p',
      parentId: `c${c}f${f}`,
      kind: 'request',
      name: `${METHODS[i % 5] === 'GET' ? 'List' : 'Change'} ${word} ${i}`,
      sort: i,
      data: defaultRequestData({ method: METHODS[i % 5], url: `https://api${c}.example.test/v1/${word}/${i}?page=${i % 7}` }),
    });
  }
  return nodes;
}

const nodes = project();
let longTasks: PerformanceEntry[] = [];
new PerformanceObserver((list) => longTasks.push(...list.getEntries())).observe({ type: 'longtask', buffered: false });

const idle = () => new Promise<void>((ok) => setTimeout(() => requestAnimationFrame(() => setTimeout(ok, 0)), 300));
const frame = () => new Promise<void>((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));

function summary(since: number) {
  const tasks = longTasks.filter((t) => t.startTime >= since);
  return { longest: Math.max(0, ...tasks.map((t) => t.duration)), count: tasks.length };
}

let root: Root | null = null;
const stage = document.getElementById('stage')!;

/** Every expanded, the whole tree drawn (as far as the tree draws it). */
async function openTree() {
  root?.unmount();
  root = null;
  workspaceStore.setState({ ready: true, projects: [], projectId: 'p', nodes, environments: [], envId: null });
  startTreeState();
  const expanded: Record<string, boolean> = {};
  for (const n of Object.values(nodes)) if (n.kind !== 'request') expanded[n.id] = true;
  await idle();
  const since = performance.now();
  treeStateStore.setState({ expanded });
  root = createRoot(stage);
  root.render(
    <TooltipProvider>
      <RequestTree />
    </TooltipProvider>,
  );
  await frame();
  const ms = performance.now() - since;
  await idle();
  return { ms, ...summary(since) };
}

/** The same 10,000 names as a plain React list, every row drawn: what a tree without windowing costs. */
async function referenceList() {
  const rows = Object.values(nodes);
  await idle();
  const since = performance.now();
  const ref = createRoot(document.getElementById('reference')!);
  ref.render(
    <div>
      {rows.map((n) => (
        <div key={n.id} style={{ height: 28, paddingLeft: 6 }}>
          <span>{n.kind === 'request' ? n.data.method : ''}</span> <span>{n.name}</span>
        </div>
      ))}
    </div>,
  );
  await frame();
  const ms = performance.now() - since;
  await idle();
  const out = { ms, ...summary(since) };
  ref.unmount();
  await idle();
  return out;
}

let mark = 0;
function begin() {
  mark = performance.now();
}
async function end() {
  await idle();
  return summary(mark);
}

/** The palette open on every request. */
async function openPaletteBench() {
  if (!document.querySelector('#stage [data-palette-host]')) {
    root?.unmount();
    root = createRoot(stage);
    root.render(
      <TooltipProvider>
        <div data-palette-host="" />
        <CommandPalette />
      </TooltipProvider>,
    );
  }
  await idle();
  const since = performance.now();
  openPalette('all');
  await frame();
  const ms = performance.now() - since;
  await idle();
  return { ms, ...summary(since) };
}

/**
 * Times each key press typed into the palette, from its keydown until the
 * page is idle again (no rendering left to do) with that query's first items
 * on screen.
 */
function watchPalette(query: string, within = '') {
  const sections = paletteSections(
    {
      mode: 'all',
      nodes,
      recent: [],
      environments: [],
      projects: [],
      projectId: 'p',
      commands: shownCommands(true).map((c) => c.label),
    },
    requestEntries(nodes),
  );
  const times: number[] = [];
  // Worked out beforehand, so that the key presses find the page as the palette alone leaves it.
  const expectedFor = new Map<string, string>();
  for (let i = 1; i <= query.length; i++) {
    const q = query.slice(0, i);
    expectedFor.set(
      q,
      rankSections(sections, q)
        .flatMap((section) => section.entries)
        .slice(0, 20)
        .map((entry) => entry.value)
        .join('\n'),
    );
  }
  let typed = '';
  const onKey = (e: KeyboardEvent) => {
    if (e.key.length !== 1) return;
    typed += e.key;
    const want = typed;
    const expected = expectedFor.get(want);
    const start = performance.now();
    const input = document.querySelector<HTMLInputElement>(`${within} [cmdk-input]`)!;
    // The reference orders equal scores by the order of the query before; only its idle page counts there.
    const shown = () =>
      input.value === want &&
      (within !== '' ||
        Array.from(document.querySelectorAll(`${within} [cmdk-list] [cmdk-item]`))
          .slice(0, 20)
          .map((item) => item.getAttribute('data-value'))
          .join('\n') === expected);
    const check = () => {
      if (shown()) times.push(performance.now() - start);
      else requestAnimationFrame(() => requestIdleCallback(check));
    };
    requestAnimationFrame(() => requestIdleCallback(check));
  };
  window.addEventListener('keydown', onKey, true);
  (window as unknown as { paletteCount: () => number }).paletteCount = () => times.length;
  (window as unknown as { paletteTimes: () => number[] }).paletteTimes = () => {
    window.removeEventListener('keydown', onKey, true);
    return times;
  };
  // The reference: one pass of cmdk's own scorer over every request's search value, per prefix of the query.
  const values = sections.flatMap((s) => s.entries.map((e) => e.value));
  const reference: number[] = [];
  let matched = 0;
  for (let i = 1; i <= query.length; i++) {
    const q = query.slice(0, i);
    const start = performance.now();
    for (const v of values) if (defaultFilter(v, q) > 0) matched++;
    reference.push(performance.now() - start);
  }
  (window as unknown as { matched: number }).matched = matched;
  // The palette's own ranking of the same keys, typed into a ranker made for them as the palette makes one.
  const ranker = sectionRanker(sections);
  const own: number[] = [];
  for (let i = 1; i <= query.length; i++) {
    const start = performance.now();
    ranker(query.slice(0, i));
    own.push(performance.now() - start);
  }
  return { reference, own };
}

/**
 * The reference for the palette: cmdk as it comes, filtering and sorting the
 * same items itself, every one of them drawn.
 */
async function openStockCmdk() {
  const sections = paletteSections(
    {
      mode: 'all',
      nodes,
      recent: [],
      environments: [],
      projects: [],
      projectId: 'p',
      commands: shownCommands(true).map((c) => c.label),
    },
    requestEntries(nodes),
  );
  root?.unmount();
  root = createRoot(stage);
  root.render(
    <Command label="Reference" loop className="stock-cmdk">
      <Command.Input autoFocus />
      <Command.List style={{ height: 600, overflow: 'auto' }}>
        {sections.map((section) => (
          <Command.Group key={section.group} heading={section.group}>
            {section.entries.map((entry) => (
              <Command.Item key={entry.value} value={entry.value}>
                {entry.value}
              </Command.Item>
            ))}
          </Command.Group>
        ))}
      </Command.List>
    </Command>,
  );
  await idle();
  document.querySelector<HTMLInputElement>('.stock-cmdk [cmdk-input]')?.focus();
}

/** The floor of the palette's figure: a key typed into a bare cmdk input with no items, timed the same way. */
async function openBareInput() {
  root?.unmount();
  root = createRoot(stage);
  root.render(
    <Command label="Bare input" className="bare-cmdk">
      <Command.Input autoFocus />
    </Command>,
  );
  await idle();
  document.querySelector<HTMLInputElement>('.bare-cmdk [cmdk-input]')?.focus();
}

Object.assign(window, { openTree, referenceList, begin, end, openPaletteBench, watchPalette, openStockCmdk, openBareInput });
document.title = 'ready';
