import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultCollectionData, defaultRequestData } from '../documents';
import type { Node, RequestData } from '../documents';
import { FakeEngine } from '../../tests/support/fakeEngine';

const engine = vi.hoisted(() => ({ current: undefined as unknown as { call(m: string, p?: unknown): Promise<unknown> } }));
const kit = vi.hoisted(() => ({
  confirm: vi.fn(async (_o: unknown) => true),
  prompt: vi.fn(async (_o: unknown): Promise<string | null> => null),
  toast: vi.fn(),
}));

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
vi.mock('../kit', () => kit);

type Tabs = typeof import('./index');
type Ws = typeof import('../workspace');
let tabs: Tabs;
let ws: Ws;
let fake: FakeEngine;

function request(id: string, name = id, data: RequestData = defaultRequestData({ url: `https://api.test/${id}` })): Node {
  return { id, projectId: 'p1', parentId: 'c1', kind: 'request', name, sort: 0, data };
}

function seedProject(requests = 3, withCollection = true) {
  fake.projects.set('p1', { id: 'p1', name: 'One', sort: 0, data: {} });
  if (withCollection)
    fake.nodes.set('c1', { id: 'c1', projectId: 'p1', parentId: null, kind: 'collection', name: 'API', sort: 0, data: defaultCollectionData() });
  for (let i = 1; i <= requests; i++) fake.nodes.set(`r${i}`, request(`r${i}`));
}

/** A fresh page: new module instances over the same engine. */
async function reloadPage() {
  vi.resetModules();
  ws = await import('../workspace');
  tabs = await import('./index');
  await ws.loadWorkspace();
}

async function boot(requests = 3, withCollection = true) {
  seedProject(requests, withCollection);
  await reloadPage();
  await tabs.loadTabs('p1');
}

const record = () => tabs.tabsStore.getState().byProject.p1!;
const names = () => record().tabs.map((t) => t.name);
const active = () => record().tabs.find((t) => t.id === record().activeId);
const setUrl = (url: string) => (d: RequestData) => ({ ...d, url });

beforeEach(() => {
  fake = new FakeEngine();
  engine.current = fake;
  kit.confirm.mockReset().mockResolvedValue(true);
  kit.prompt.mockReset().mockResolvedValue(null);
  kit.toast.mockReset();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('opening and closing', () => {
  it('keeps the 20 most recent requests, most recent first, without duplicates', async () => {
    await boot(21);
    for (let i = 1; i <= 21; i++) tabs.openRequestTab(`r${i}`);
    expect(record().recent).toHaveLength(20);
    expect(record().recent[0]).toBe('r21');
    expect(record().recent).not.toContain('r1');
    tabs.openRequestTab('r5');
    expect(record().recent.slice(0, 2)).toEqual(['r5', 'r21']);
    expect(record().recent.filter((id) => id === 'r5')).toHaveLength(1);
    expect(record().tabs).toHaveLength(21);
  });

  it('opens a new tab right after the active one', async () => {
    await boot();
    tabs.openRequestTab('r1');
    tabs.openRequestTab('r2');
    tabs.activateTab(record().tabs[0]!.id);
    tabs.openRequestTab('r3');
    expect(names()).toEqual(['r1', 'r3', 'r2']);
    expect(active()!.name).toBe('r3');
  });

  it.each([
    ['clean, unpinned and idle', () => {}, true],
    ['dirty', (id: string) => tabs.editTabDoc(id, setUrl('changed')), false],
    ['pinned', (id: string) => tabs.togglePinTab(id), false],
    ['sending', (id: string) => tabs.setTabExec(id, { running: true }), false],
  ])('a preview replaces the active tab only when it is %s', async (_what, prepare, replaces) => {
    await boot();
    tabs.openRequestTab('r1');
    const first = active()!.id;
    prepare(first);
    const closed: string[] = [];
    tabs.onTabsClosed((id) => closed.push(id));
    tabs.openRequestTab('r2', { preview: true });
    expect(names()).toEqual(replaces ? ['r2'] : ['r1', 'r2']);
    expect(closed).toEqual(replaces ? [first] : []);
  });

  it('never replaces a draft with a preview', async () => {
    await boot();
    tabs.openDraftTab();
    tabs.openRequestTab('r1', { preview: true });
    expect(names()).toEqual(['Untitled request', 'r1']);
  });

  it.each([
    ['the active second of three activates the former third', ['r1', 'r2', 'r3'], 1, 'r3'],
    ['the active last activates the new last', ['r1', 'r2', 'r3'], 2, 'r2'],
    ['the only tab leaves none active', ['r1'], 0, undefined],
  ])('closing %s', async (_what, open, closeIndex, expected) => {
    await boot();
    for (const id of open) tabs.openRequestTab(id);
    const target = record().tabs[closeIndex]!;
    tabs.activateTab(target.id);
    tabs.closeTab(target.id);
    expect(active()?.name).toBe(expected);
  });

  it('tells listeners before dropping the send slot, keeps pinned tabs on "close others" and ignores late sends', async () => {
    await boot();
    for (const id of ['r1', 'r2', 'r3']) tabs.openRequestTab(id);
    const [t1, t2, t3] = record().tabs;
    tabs.togglePinTab(t1!.id);
    tabs.setTabExec(t3!.id, { running: true, execId: 'x3' });
    const seen: (string | undefined)[] = [];
    tabs.onTabsClosed((id) => seen.push(tabs.tabsStore.getState().exec[id]?.execId ?? id));
    tabs.closeOtherTabs(t2!.id);
    expect(names()).toEqual(['r1', 'r2']);
    expect(active()!.id).toBe(t2!.id);
    expect(seen).toEqual(['x3']);
    tabs.setTabExec(t3!.id, { running: false });
    expect(tabs.tabsStore.getState().exec[t3!.id]).toBeUndefined();
  });

  it('moves a dragged tab to the target position', async () => {
    await boot();
    for (const id of ['r1', 'r2', 'r3']) tabs.openRequestTab(id);
    tabs.moveTab(record().tabs[0]!.id, 2);
    expect(names()).toEqual(['r2', 'r3', 'r1']);
    tabs.moveTab(record().tabs[2]!.id, 0);
    expect(names()).toEqual(['r1', 'r2', 'r3']);
  });
});

describe('dirty and undo', () => {
  it('compares documents whatever the order of their keys', async () => {
    await boot();
    const id = tabs.openDraftTab()!;
    expect(tabs.isTabDirty(active()!)).toBe(false);
    // The same document with its members in another order is no change.
    tabs.editTabDoc(id, (d) => Object.fromEntries(Object.entries(d).reverse()) as unknown as RequestData);
    expect(tabs.isTabDirty(active()!)).toBe(false);
    expect(tabs.tabsStore.getState().history[id]).toBeUndefined();
    tabs.editTabDoc(id, setUrl('x'));
    expect(tabs.isTabDirty(active()!)).toBe(true);
    const other = tabs.openDraftTab(defaultRequestData({ method: 'POST' }))!;
    expect(tabs.isTabDirty(record().tabs.find((t) => t.id === other)!)).toBe(true);
  });

  it('groups edits less than 350 ms apart into one undo step', async () => {
    await boot();
    vi.useFakeTimers();
    const id = tabs.openDraftTab()!;
    const url = () => active()!.doc.url;
    for (const text of ['a', 'ab', 'abc']) {
      tabs.editTabDoc(id, setUrl(text));
      vi.advanceTimersByTime(200);
    }
    vi.advanceTimersByTime(400);
    tabs.editTabDoc(id, setUrl('abcd'));
    vi.advanceTimersByTime(400);
    expect(tabs.tabsStore.getState().history[id]!.past).toHaveLength(2);
    tabs.undoTab(id);
    expect(url()).toBe('abc');
    tabs.undoTab(id);
    expect(url()).toBe('');
    tabs.undoTab(id);
    expect(url()).toBe('');
    tabs.redoTab(id);
    tabs.redoTab(id);
    expect(url()).toBe('abcd');
    // Undo in the middle of a burst first commits it.
    tabs.editTabDoc(id, setUrl('e'));
    tabs.undoTab(id);
    expect(url()).toBe('abcd');
    expect(tabs.tabsStore.getState().history[id]!.future).toHaveLength(1);
  });

  it('keeps the last 100 steps', async () => {
    await boot();
    vi.useFakeTimers();
    const id = tabs.openDraftTab()!;
    for (let i = 1; i <= 101; i++) {
      tabs.editTabDoc(id, setUrl(`u${i}`));
      vi.advanceTimersByTime(351);
    }
    const past = tabs.tabsStore.getState().history[id]!.past;
    expect(past).toHaveLength(100);
    expect(JSON.parse(past[0]!).url).toBe('u1');
  });
});

describe('following the workspace', () => {
  it('renames tabs, refreshes clean ones and detaches or drops tabs whose request is gone', async () => {
    await boot(4);
    for (const id of ['r1', 'r2', 'r3', 'r4']) tabs.openRequestTab(id);
    const byNode = (id: string) => record().tabs.find((t) => t.nodeId === id);
    tabs.editTabDoc(byNode('r2')!.id, setUrl('edited'));
    tabs.editTabDoc(byNode('r3')!.id, setUrl('edited'));

    await ws.saveNode({ ...(ws.workspaceStore.getState().nodes.r1 as Node), name: 'Renamed', data: defaultRequestData({ url: 'new' }) } as Node);
    await ws.saveNode({ ...(ws.workspaceStore.getState().nodes.r2 as Node), name: 'Also renamed' });
    expect(byNode('r1')).toMatchObject({ name: 'Renamed', doc: { url: 'new' } });
    expect(tabs.isTabDirty(byNode('r1')!)).toBe(false);
    expect(byNode('r2')).toMatchObject({ name: 'Also renamed', doc: { url: 'edited' } });

    await ws.deleteNode('r3');
    await ws.deleteNode('r1');
    // A request that became a folder counts as gone.
    await ws.saveNode({ ...(ws.workspaceStore.getState().nodes.r4 as Node), kind: 'folder', data: { auth: { type: 'inherit' }, headers: [], scripts: { pre: '', post: '' } } } as Node);
    expect(names()).toEqual(['Also renamed', 'r3']);
    expect(record().tabs.find((t) => t.name === 'r3')!.nodeId).toBeNull();
  });
});

describe('saving and closing', () => {
  it('saves a draft into a new "Requests" collection when the project has none', async () => {
    await boot(0, false);
    const id = tabs.openDraftTab(defaultRequestData({ url: 'https://x.test' }))!;
    kit.prompt.mockResolvedValue('Create user');
    await tabs.saveTab(id);
    expect(kit.prompt).toHaveBeenCalledWith({
      title: 'Save request',
      initial: '',
      placeholder: 'Request name',
      confirmLabel: 'Save request',
    });
    const nodes = Object.values(ws.workspaceStore.getState().nodes);
    expect(nodes.map((n) => [n.kind, n.name])).toEqual([
      ['collection', 'Requests'],
      ['request', 'Create user'],
    ]);
    expect(active()).toMatchObject({ name: 'Create user', nodeId: nodes[1]!.id });
    expect(tabs.isTabDirty(active()!)).toBe(false);
    expect(kit.toast).toHaveBeenCalledWith('Saved to Requests', 'ok');
  });

  it('writes a bound tab to its request and leaves a cancelled draft as it was', async () => {
    await boot();
    tabs.openRequestTab('r1');
    tabs.editTabDoc(active()!.id, setUrl('https://saved.test'));
    await tabs.saveTab(active()!.id);
    expect(fake.nodes.get('r1').data.url).toBe('https://saved.test');
    expect(tabs.isTabDirty(active()!)).toBe(false);
    const draft = tabs.openDraftTab(defaultRequestData({ url: 'q' }))!;
    await tabs.saveTab(draft);
    expect(active()!.nodeId).toBeNull();
    expect(fake.callsOf('nodes.upsert')).toHaveLength(1);
  });

  it('asks before closing a tab with edits, and only then', async () => {
    await boot();
    tabs.openDraftTab();
    await tabs.closeTabAsking(active()!);
    expect(kit.confirm).not.toHaveBeenCalled();
    expect(record().tabs).toHaveLength(0);

    const id = tabs.openDraftTab()!;
    tabs.editTabDoc(id, setUrl('x'));
    kit.confirm.mockResolvedValue(false);
    await tabs.closeTabAsking(active()!);
    expect(kit.confirm).toHaveBeenCalledWith({
      title: 'Close Untitled request without saving?',
      message: 'Your unsaved changes to this request will be lost.',
      confirmLabel: 'Discard changes',
      danger: true,
    });
    expect(record().tabs).toHaveLength(1);
    kit.confirm.mockResolvedValue(true);
    await tabs.closeTabAsking(active()!);
    expect(record().tabs).toHaveLength(0);
  });

  it('asks once before "Close others" discards edited tabs, naming how many, and closes nothing on cancel', async () => {
    await boot();
    for (const id of ['r1', 'r2', 'r3']) tabs.openRequestTab(id);
    const [t1, t2, t3] = record().tabs;
    tabs.editTabDoc(t1!.id, setUrl('edited-1'));
    tabs.editTabDoc(t3!.id, setUrl('edited-3'));
    const pinned = tabs.openDraftTab(defaultRequestData({ url: 'pinned draft' }))!;
    tabs.togglePinTab(pinned);
    kit.confirm.mockClear();
    kit.confirm.mockResolvedValue(false);
    await tabs.closeOtherTabsAsking(t2!.id);
    expect(kit.confirm).toHaveBeenCalledTimes(1);
    expect(kit.confirm).toHaveBeenCalledWith({
      title: 'Close 2 tabs without saving?',
      message: 'Your unsaved changes to 2 requests will be lost.',
      confirmLabel: 'Discard changes',
      danger: true,
    });
    expect(names()).toEqual(['r1', 'r2', 'r3', 'Untitled request']);
    kit.confirm.mockResolvedValue(true);
    await tabs.closeOtherTabsAsking(t2!.id);
    expect(names()).toEqual(['r2', 'Untitled request']);
    expect(active()!.id).toBe(t2!.id);
  });

  it('closes clean other tabs without asking', async () => {
    await boot();
    for (const id of ['r1', 'r2']) tabs.openRequestTab(id);
    kit.confirm.mockClear();
    await tabs.closeOtherTabsAsking(record().tabs[0]!.id);
    expect(kit.confirm).not.toHaveBeenCalled();
    expect(names()).toEqual(['r1']);
  });
});

describe('persistence', () => {
  it('writes the whole record 400 ms after the last change, or at once on flush', async () => {
    await boot();
    vi.useFakeTimers();
    tabs.openRequestTab('r1');
    vi.advanceTimersByTime(300);
    tabs.openRequestTab('r2');
    vi.advanceTimersByTime(300);
    expect(fake.callsOf('kv.set').filter((p) => p.key === 'tabs:p1')).toHaveLength(0);
    vi.advanceTimersByTime(100);
    const writes = fake.callsOf('kv.set').filter((p) => p.key === 'tabs:p1');
    expect(writes).toHaveLength(1);
    expect(writes[0].value.tabs.map((t: { name: string }) => t.name)).toEqual(['r1', 'r2']);
    tabs.togglePinTab(record().tabs[0]!.id);
    tabs.flushTabSaves();
    expect(fake.callsOf('kv.set').filter((p) => p.key === 'tabs:p1')).toHaveLength(2);
  });

  it('restores the tabs after a reload: unsaved edits, pins, drafts, active tab and recent list', async () => {
    await boot(4);
    for (const id of ['r1', 'r2', 'r3', 'r4']) tabs.openRequestTab(id);
    const t = (name: string) => record().tabs.find((x) => x.name === name)!;
    tabs.editTabDoc(t('r2').id, setUrl('unsaved'));
    tabs.editTabDoc(t('r3').id, setUrl('unsaved too'));
    tabs.togglePinTab(t('r1').id);
    tabs.openDraftTab(defaultRequestData({ url: 'draft' }), 'Draft');
    tabs.openDraftTab();
    tabs.activateTab(t('r2').id);
    tabs.flushTabSaves();
    const before = record();
    // Elsewhere: r3 (edited here) and r4 (clean here) are deleted, r1 changes.
    fake.nodes.delete('r3');
    fake.nodes.delete('r4');
    fake.nodes.get('r1').data.url = 'changed elsewhere';

    await reloadPage();
    await tabs.loadTabs('p1');
    expect(names()).toEqual(['r1', 'r2', 'r3', 'Draft', 'Untitled request']);
    expect(record().activeId).toBe(before.activeId);
    expect(record().recent).toEqual(before.recent);
    expect(record().tabs[0]).toMatchObject({ pinned: true, doc: { url: 'changed elsewhere' } });
    expect(record().tabs[1]).toMatchObject({ nodeId: 'r2', doc: { url: 'unsaved' } });
    expect(record().tabs[2]).toMatchObject({ nodeId: null, doc: { url: 'unsaved too' } });
    // The engine answers with sorted keys: a blank draft is still clean.
    expect(record().tabs.map((x) => tabs.isTabDirty(x))).toEqual([false, true, true, true, false]);
  });

  it('treats a stored tab whose request became a folder like one whose request is gone', async () => {
    await boot();
    tabs.openRequestTab('r1');
    tabs.openRequestTab('r2');
    tabs.editTabDoc(record().tabs[1]!.id, setUrl('kept'));
    tabs.flushTabSaves();
    for (const id of ['r1', 'r2']) Object.assign(fake.nodes.get(id), { kind: 'folder' });
    await reloadPage();
    await tabs.loadTabs('p1');
    expect(record().tabs.map((x) => [x.name, x.nodeId])).toEqual([['r2', null]]);
  });

  it('merges tabs opened while the stored ones are loading, and writes nothing before they arrive', async () => {
    await boot();
    tabs.openRequestTab('r1');
    tabs.editTabDoc(record().tabs[0]!.id, setUrl('unsaved'));
    tabs.openRequestTab('r2');
    tabs.flushTabSaves();

    await reloadPage();
    vi.useFakeTimers();
    let release!: () => void;
    fake.holdUntil = (m, p) => (m === 'kv.get' && p.key === 'tabs:p1' ? new Promise<void>((r) => (release = r)) : undefined);
    const load = tabs.loadTabs('p1');
    tabs.openRequestTab('r3');
    tabs.openRequestTab('r2');
    vi.advanceTimersByTime(1000);
    expect(fake.callsOf('kv.set').filter((p) => p.key === 'tabs:p1')).toHaveLength(1);
    release();
    await load;
    expect(names()).toEqual(['r1', 'r3', 'r2']);
    expect(record().tabs[0]!.doc.url).toBe('unsaved');
    expect(active()!.name).toBe('r2');
    expect(record().recent.slice(0, 3)).toEqual(['r2', 'r3', 'r1']);
    vi.advanceTimersByTime(400);
    const last = fake.callsOf('kv.set').filter((p) => p.key === 'tabs:p1').at(-1);
    expect(last.value.tabs.map((x: { name: string }) => x.name)).toEqual(['r1', 'r3', 'r2']);
  });

  it('discards a load that ends after another project was opened, and merges on the next opening', async () => {
    seedProject();
    fake.projects.set('p2', { id: 'p2', name: 'Two', sort: 1, data: {} });
    const blank = JSON.stringify(defaultRequestData());
    fake.kv.set('tabs:p1', {
      tabs: [{ id: 'old', nodeId: 'gone', name: 'Gone', doc: defaultRequestData(), saved: blank }],
      activeId: 'old',
      recent: ['gone'],
    });
    await reloadPage();
    let release!: () => void;
    fake.holdUntil = (m, p) => (m === 'kv.get' && p.key === 'tabs:p1' ? new Promise<void>((r) => (release = r)) : undefined);
    const load = tabs.loadTabs('p1');
    tabs.openRequestTab('r1');
    await ws.openProject('p2');
    release();
    await load;
    tabs.flushTabSaves();
    expect(fake.callsOf('kv.set').filter((p) => p.key === 'tabs:p1')).toHaveLength(0);

    fake.holdUntil = () => undefined;
    await ws.openProject('p1');
    await tabs.loadTabs('p1');
    expect(names()).toEqual(['r1']);
    expect(record().recent).toEqual(['r1', 'gone']);
    tabs.flushTabSaves();
    expect(fake.callsOf('kv.set').filter((p) => p.key === 'tabs:p1')).toHaveLength(1);
  });

  it.each([
    ['a text', 'nonsense'],
    [
      'tabs that are not tabs',
      {
        tabs: [1, null, { id: 'x' }, { id: 'y', name: 'n', saved: '{}', doc: 'no' }, { id: 'z', name: 'n', saved: '{}', doc: { url: 5 } }],
        activeId: 4,
        recent: 'r1',
      },
    ],
  ])('starts with no tabs when the stored record is %s', async (_what, value) => {
    seedProject();
    fake.kv.set('tabs:p1', value);
    await reloadPage();
    await tabs.loadTabs('p1');
    expect(record()).toEqual({ tabs: [], activeId: null, recent: [] });
    tabs.openRequestTab('r1');
    expect(names()).toEqual(['r1']);
  });

  it('replaces a stored row that the engine cannot read', async () => {
    seedProject();
    await reloadPage();
    const { BackendError } = await import('../bridge');
    fake.failWith = (m) => (m === 'kv.get' ? new BackendError('invalid_params', 'expected value at line 1 column 1') : undefined);
    await tabs.loadTabs('p1');
    fake.failWith = () => undefined;
    tabs.openRequestTab('r1');
    tabs.flushTabSaves();
    await Promise.resolve();
    expect((fake.kv.get('tabs:p1') as { tabs: unknown[] }).tabs).toHaveLength(1);
  });

  it('tries the load again the next time after a failure', async () => {
    seedProject();
    await reloadPage();
    fake.failWith = (m) => (m === 'kv.get' ? new Error('db locked') as never : undefined);
    await expect(tabs.loadTabs('p1')).rejects.toThrow('db locked');
    expect(tabs.tabsStore.getState().byProject.p1).toBeUndefined();
    fake.failWith = () => undefined;
    await tabs.loadTabs('p1');
    expect(record()).toEqual({ tabs: [], activeId: null, recent: [] });
  });
});
