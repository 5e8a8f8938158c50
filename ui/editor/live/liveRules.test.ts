import { describe, expect, it } from 'vitest';
import type { WireRequest } from '../../execution';
import {
  appendCapped,
  eventEffect,
  expandedText,
  isAtBottom,
  MESSAGE_CAP,
  messageCount,
  shownMessages,
  sseConnectParams,
  wsConnectParams,
  type LiveEvent,
  type LiveMessage,
  type LiveStatus,
} from './liveRules';

const msg = (n: number, dir: LiveMessage['dir'] = 'in', extra: Partial<LiveMessage> = {}): LiveMessage => ({
  id: `m${n}`,
  dir,
  data: String(n),
  ts: n,
  ...extra,
});

const ev = (channel: string, type: string, extra: Partial<LiveEvent> = {}): LiveEvent => ({ channel, type, id: 'c', ts: 77, ...extra });

describe('engine events on a tab', () => {
  const cases: [string, LiveStatus, LiveEvent, LiveStatus, Omit<LiveMessage, 'id'> | undefined, boolean][] = [
    ['ws open', 'connecting', ev('ws', 'open'), 'open', { dir: 'system', data: 'Connected', ts: 77 }, false],
    ['sse open with its status', 'connecting', ev('sse', 'open', { status: 200 }), 'open', { dir: 'system', data: 'Connected (200)', ts: 77 }, false],
    ['ws text', 'open', ev('ws', 'message', { data: 'hi', binary: false }), 'open', { dir: 'in', data: 'hi', ts: 77 }, false],
    ['ws binary', 'open', ev('ws', 'message', { data: 'AAE=', binary: true }), 'open', { dir: 'in', data: 'AAE=', event: 'binary', ts: 77 }, false],
    ['ws message without data', 'open', ev('ws', 'message'), 'open', { dir: 'in', data: '', ts: 77 }, false],
    ['sse event', 'open', ev('sse', 'event', { event: 'tick', data: '{"n":1}', lastEventId: '7' } as Partial<LiveEvent>), 'open', { dir: 'in', data: '{"n":1}', event: 'tick', ts: 77 }, false],
    ['error with data', 'open', ev('ws', 'error', { data: 'reset by peer' }), 'error', { dir: 'system', data: 'Error: reset by peer', ts: 77 }, false],
    ['error without data', 'open', ev('sse', 'error'), 'error', { dir: 'system', data: 'Error: connection failed', ts: 77 }, false],
    ['close after error keeps the error', 'error', ev('ws', 'close'), 'error', { dir: 'system', data: 'Disconnected', ts: 77 }, true],
    ['close', 'open', ev('sse', 'close'), 'closed', { dir: 'system', data: 'Disconnected', ts: 77 }, true],
    ['close with data', 'open', ev('ws', 'close', { data: 'going away' }), 'closed', { dir: 'system', data: 'Closed: going away', ts: 77 }, true],
    ['an unknown type', 'open', ev('ws', 'pong'), 'open', undefined, false],
  ];
  it.each(cases)('%s', (_name, status, event, next, line, unroute) => {
    expect(eventEffect(status, event)).toEqual(line ? { status: next, line, unroute } : { status: next, unroute });
  });
});

describe('the line cap', () => {
  it('keeps the last 5,000 lines, whatever the batch size', () => {
    const full = Array.from({ length: MESSAGE_CAP }, (_, i) => msg(i + 1));
    expect(appendCapped(full, [msg(5001)]).map((m) => m.ts)).toEqual(Array.from({ length: MESSAGE_CAP }, (_, i) => i + 2));
    const burst = Array.from({ length: 10_000 }, (_, i) => msg(i + 1));
    const kept = appendCapped([msg(0)], burst);
    expect(kept).toHaveLength(MESSAGE_CAP);
    expect([kept[0]!.ts, kept.at(-1)!.ts]).toEqual([5001, 10_000]);
    const under = appendCapped([], burst.slice(0, 4999));
    expect(under).toHaveLength(4999);
    expect(appendCapped(under, [])).toBe(under);
  });

  it('counts only message lines among those kept', () => {
    expect(messageCount([msg(1, 'system'), msg(2, 'in'), msg(3, 'out'), msg(4, 'system')])).toBe(2);
  });
});

describe('shown lines', () => {
  const lines = [
    msg(1, 'system', { data: 'Connected' }),
    msg(2, 'in', { data: 'PING 1' }),
    msg(3, 'out', { data: 'pong' }),
    msg(4, 'in', { data: '{}', event: 'Ping' }),
    msg(5, 'in', { data: 'other' }),
  ];
  it.each([
    ['all, no filter', 'all', '', [1, 2, 3, 4, 5]],
    ['received', 'in', '', [1, 2, 4, 5]],
    ['sent', 'out', '', [1, 3]],
    ['ping in data or event name, any case', 'all', 'ping', [2, 4]],
    ['ping among sent', 'out', 'ping', []],
  ] as const)('%s', (_name, direction, filter, ids) => {
    expect(shownMessages(lines, direction, filter).map((m) => m.ts)).toEqual(ids);
  });
});

describe('console helpers', () => {
  it.each([
    [960, 40, 1000, true],
    [921, 40, 1000, true],
    [920, 40, 1000, false],
    [0, 400, 300, true],
  ])('scrollTop %i, height %i of %i: at the bottom %s', (top, height, total, at) => {
    expect(isAtBottom(top, height, total)).toBe(at);
  });

  it.each([
    ['{"a":[1,2]}', '{\n  "a": [\n    1,\n    2\n  ]\n}'],
    ['not json {', 'not json {'],
    ['  42 ', '42'],
  ])('expands %j', (data, shown) => {
    expect(expandedText(data)).toBe(shown);
  });
});

describe('connect calls', () => {
  const wire = (headers: [string, string][], extra: Partial<WireRequest> = {}): WireRequest => ({
    id: 'w1',
    projectId: 'p1',
    method: 'GET',
    url: 'ws://127.0.0.1:1/socket',
    headers,
    body: { kind: 'none' },
    verifyTls: true,
    ...extra,
  });

  it('turns the subprotocol header into protocols', () => {
    expect(wsConnectParams(wire([['X-A', '1'], ['Sec-WebSocket-Protocol', 'graphql-ws , json'], ['sec-websocket-protocol', 'other']]))).toEqual({
      id: 'w1',
      url: 'ws://127.0.0.1:1/socket',
      headers: [['X-A', '1']],
      protocols: ['graphql-ws', 'json'],
      verifyTls: true,
    });
    expect(wsConnectParams(wire([['X-A', '1']], { verifyTls: false }))).toEqual({
      id: 'w1',
      url: 'ws://127.0.0.1:1/socket',
      headers: [['X-A', '1']],
      verifyTls: false,
    });
  });

  it('gives an event stream one Accept header, last', () => {
    const shaped = sseConnectParams(wire([['accept', 'application/json'], ['X-B', '2'], ['ACCEPT', '*/*']], { method: 'POST', body: { kind: 'text', text: 'q' } }));
    expect(shaped.headers).toEqual([['X-B', '2'], ['Accept', 'text/event-stream']]);
    expect(shaped).toMatchObject({ id: 'w1', method: 'POST', body: { kind: 'text', text: 'q' } });
  });
});
