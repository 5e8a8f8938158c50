import { describe, expect, it } from 'vitest';
import { defaultRequestData, type RequestNode } from '../documents';
import { docText, followNodes, mergeRecords, readRecord, reconcileStored, RECENT_LIMIT, type ProjectTabs, type Tab } from './tabRecords';

const data = (url: string) => defaultRequestData({ url });

/** A tab of request `nodeId` (null: a draft) saved at `saved`, edited to `url` when that differs. */
function tab(id: string, nodeId: string | null, saved: string, url = saved, name = id): Tab {
  return { id, nodeId, name, doc: data(url), saved: docText(data(saved)) };
}

function lookup(nodes: Record<string, { name: string; url: string }>) {
  return (nodeId: string | null): RequestNode | undefined => {
    const n = nodeId === null ? undefined : nodes[nodeId];
    return n && nodeId !== null
      ? { id: nodeId, projectId: 'p', parentId: null, kind: 'request', name: n.name, sort: 0, data: data(n.url) }
      : undefined;
  };
}

const record = (tabs: Tab[], activeId: string | null, recent: string[] = []): ProjectTabs => ({ tabs, activeId, recent });
const shape = (pt: ProjectTabs) => ({
  tabs: pt.tabs.map((t) => `${t.id}:${t.nodeId ?? 'draft'}:${t.name}:${t.doc.url}${t.saved === docText(t.doc) ? '' : '*'}`),
  activeId: pt.activeId,
  recent: pt.recent,
});

describe('reading a stored record', () => {
  const good = { id: 't1', nodeId: 'r1', name: 'One', doc: data('u'), saved: docText(data('u')) };
  it.each([
    ['not an object', 'text', [], null, []],
    ['an array', [good], [], null, []],
    ['a readable record', { tabs: [good], activeId: 't1', recent: ['r1', 7] }, ['t1'], 't1', ['r1']],
    ['a tab twice and unreadable tabs', { tabs: [good, good, { id: 't2' }, { ...good, id: 't3', doc: { url: 'u' } }, null] }, ['t1'], null, []],
    ['a draft and a bad node id', { tabs: [{ ...good, id: 'd', nodeId: null }, { ...good, id: 'x', nodeId: 4 }] }, ['d'], null, []],
  ])('%s', (_label, value, tabIds, activeId, recent) => {
    const pt = readRecord(value);
    expect({ tabs: pt.tabs.map((t) => t.id), activeId: pt.activeId, recent: pt.recent }).toEqual({ tabs: tabIds, activeId, recent });
  });

  it('keeps at most the recent limit', () => {
    const recent = Array.from({ length: RECENT_LIMIT + 5 }, (_, i) => `r${i}`);
    expect(readRecord({ tabs: [], recent }).recent).toEqual(recent.slice(0, RECENT_LIMIT));
  });
});

describe('reconciling stored tabs with the current requests', () => {
  const nodes = lookup({ r1: { name: 'Renamed', url: 'new' }, r2: { name: 'Two', url: 'b' } });
  it.each([
    ['a clean tab follows its request', [tab('t1', 'r1', 'old')], 't1', ['t1:r1:Renamed:new'], 't1'],
    ['a dirty tab keeps its edits', [tab('t1', 'r1', 'old', 'edited')], 't1', ['t1:r1:t1:edited*'], 't1'],
    ['a clean tab of a deleted request closes; the first tab becomes active', [tab('t9', 'gone', 'x'), tab('t2', 'r2', 'b')], 't9', ['t2:r2:Two:b'], 't2'],
    ['a dirty tab of a deleted request becomes a draft', [tab('t9', 'gone', 'x', 'y')], 't9', ['t9:draft:t9:y*'], 't9'],
    ['drafts stay; with no active tab the first becomes active', [tab('d', null, 'x', 'y')], null, ['d:draft:d:y*'], 'd'],
  ])('%s', (_label, tabs, activeId, expectedTabs, expectedActive) => {
    expect(shape(reconcileStored(record(tabs, activeId, ['r1']), nodes))).toEqual({
      tabs: expectedTabs,
      activeId: expectedActive,
      recent: ['r1'],
    });
  });
});

describe('merging stored tabs with tabs opened before they arrived', () => {
  it.each([
    {
      label: 'stored first, then the new ones; the active tab of the meantime stays',
      stored: record([tab('s1', 'r1', 'a'), tab('d', null, 'x')], 's1', ['r1', 'r9']),
      meantime: record([tab('m2', 'r2', 'b')], 'm2', ['r2', 'r1']),
      expected: { tabs: ['s1:r1:s1:a', 'd:draft:d:x', 'm2:r2:m2:b'], activeId: 'm2', recent: ['r2', 'r1', 'r9'] },
    },
    {
      label: 'a request open in both: a clean stored tab gives way',
      stored: record([tab('s1', 'r1', 'a')], 's1'),
      meantime: record([tab('m1', 'r1', 'a', 'edited')], 'm1'),
      expected: { tabs: ['m1:r1:m1:edited*'], activeId: 'm1', recent: [] },
    },
    {
      label: 'a request open in both: a dirty stored tab replaces a clean new one, and takes its activity',
      stored: record([tab('s1', 'r1', 'a', 'stored edit')], 's1'),
      meantime: record([tab('m1', 'r1', 'a')], 'm1'),
      expected: { tabs: ['s1:r1:s1:stored edit*'], activeId: 's1', recent: [] },
    },
    {
      label: 'a request open in both with edits in both: the stored one becomes a draft',
      stored: record([tab('s1', 'r1', 'a', 'stored edit')], 's1'),
      meantime: record([tab('m1', 'r1', 'a', 'new edit')], 'm1'),
      expected: { tabs: ['s1:draft:s1:stored edit*', 'm1:r1:m1:new edit*'], activeId: 'm1', recent: [] },
    },
  ])('$label', ({ stored, meantime, expected }) => {
    expect(shape(mergeRecords(stored, meantime))).toEqual(expected);
  });
});

describe('following the requests as they change', () => {
  const nodes = lookup({ r1: { name: 'One', url: 'a' }, r2: { name: 'Two renamed', url: 'b2' } });
  it.each([
    {
      label: 'nothing changed',
      tabs: [tab('t1', 'r1', 'a', 'a', 'One'), tab('d', null, 'x')],
      active: 't1',
      expected: null,
      closed: [],
    },
    {
      label: 'a clean tab takes the new name and document; a dirty one only the name',
      tabs: [tab('t1', 'r2', 'b', 'b', 'Two'), tab('t2', 'r2', 'b', 'mine', 'Two')],
      active: 't1',
      expected: { tabs: ['t1:r2:Two renamed:b2', 't2:r2:Two renamed:mine*'], activeId: 't1', recent: [] },
      closed: [],
    },
    {
      label: 'a deleted request: its clean tab closes (the first tab becomes active), its dirty tab becomes a draft',
      tabs: [tab('t1', 'gone', 'a'), tab('t2', 'gone', 'a', 'mine')],
      active: 't1',
      expected: { tabs: ['t2:draft:t2:mine*'], activeId: 't2', recent: [] },
      closed: ['t1'],
    },
  ])('$label', ({ tabs, active, expected, closed }) => {
    const out = followNodes(record(tabs, active), nodes);
    expect(out.record && shape(out.record)).toEqual(expected);
    expect(out.closed).toEqual(closed);
  });
});
