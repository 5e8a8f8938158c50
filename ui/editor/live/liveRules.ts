// The rules of a live WebSocket or event-stream connection, apart from the
// page: the capped message list, what each engine event does to a tab's
// connection, the console's texts and filters, and how a prepared request
// becomes the engine's connect call.
import type { HeaderPair, WireRequest } from '../../execution';

export type LiveStatus = 'idle' | 'connecting' | 'open' | 'closed' | 'error';
export type LiveKind = 'ws' | 'sse';
export type LiveDirection = 'in' | 'out' | 'system';

export interface LiveMessage {
  id: string;
  dir: LiveDirection;
  data: string;
  /** The event-stream event's name, or "binary" for a binary WebSocket frame (then `data` is base64). */
  event?: string;
  /** Milliseconds since the epoch. */
  ts: number;
}

export interface LiveConnection {
  status: LiveStatus;
  /** The engine-side id; absent while the request is being prepared. */
  connId?: string;
  kind?: LiveKind;
  /** Oldest first, at most `MESSAGE_CAP`. */
  messages: LiveMessage[];
}

/** A tab keeps at most this many console lines; older ones are dropped silently. */
export const MESSAGE_CAP = 5000;

export const IDLE_CONNECTION: LiveConnection = Object.freeze({
  status: 'idle',
  messages: Object.freeze([]) as unknown as LiveMessage[],
}) as LiveConnection;

/** The list with the new lines appended, cut to the last `MESSAGE_CAP`. */
export function appendCapped(messages: readonly LiveMessage[], added: readonly LiveMessage[]): LiveMessage[] {
  if (added.length === 0) return messages as LiveMessage[];
  if (added.length >= MESSAGE_CAP) return added.slice(added.length - MESSAGE_CAP);
  const keep = MESSAGE_CAP - added.length;
  const start = messages.length > keep ? messages.length - keep : 0;
  const out = messages.slice(start);
  for (const message of added) out.push(message);
  return out;
}

export const STATUS_TEXT: Readonly<Record<LiveStatus, string>> = Object.freeze({
  idle: 'Not connected',
  connecting: 'Connecting…',
  open: 'Connected',
  closed: 'Disconnected',
  error: 'Connection error',
});

/** The lines that are messages, not status lines. */
export function messageCount(messages: readonly LiveMessage[]): number {
  let n = 0;
  for (const m of messages) if (m.dir !== 'system') n++;
  return n;
}

export type DirectionFilter = 'all' | 'in' | 'out';

/** The lines the console shows: status lines always, others by direction, then by the filter text in data or event name. */
export function shownMessages(messages: LiveMessage[], direction: DirectionFilter, filter: string): LiveMessage[] {
  const needle = filter.toLowerCase();
  if (direction === 'all' && needle === '') return messages;
  return messages.filter((m) => {
    if (m.dir !== 'system' && direction !== 'all' && m.dir !== direction) return false;
    if (needle === '') return true;
    return m.data.toLowerCase().includes(needle) || (m.event ?? '').toLowerCase().includes(needle);
  });
}

/** Within this many pixels of the end the console counts as following new lines. */
export const FOLLOW_SLACK_PX = 40;

export function isAtBottom(scrollTop: number, clientHeight: number, scrollHeight: number): boolean {
  return scrollHeight - (scrollTop + clientHeight) < FOLLOW_SLACK_PX;
}

/** A line's full text: JSON pretty-printed with two-space indentation, anything else as it is. */
export function expandedText(data: string): string {
  try {
    return JSON.stringify(JSON.parse(data), null, 2);
  } catch {
    return data;
  }
}

/** The one-line preview of a line's data. */
export function previewText(data: string, limit = 300): string {
  const line = data.length > limit * 2 ? data.slice(0, limit * 2) : data;
  const flat = line.replace(/\s+/g, ' ');
  return flat.length > limit ? `${flat.slice(0, limit)}…` : flat;
}

// ---- engine events ----------------------------------------------------------------

/** The fields of a "ws" or "sse" engine event that the console reads. */
export interface LiveEvent {
  channel: string;
  type: string;
  id: string;
  ts: number;
  data?: unknown;
  binary?: unknown;
  event?: unknown;
  status?: unknown;
}

/** What one routed event does to its tab: the new status, the line to append (without its id), and whether the route ends. */
export interface EventEffect {
  status: LiveStatus;
  line?: Omit<LiveMessage, 'id'>;
  unroute: boolean;
}

const text = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

export function eventEffect(status: LiveStatus, event: LiveEvent): EventEffect {
  const ts = typeof event.ts === 'number' ? event.ts : Date.now();
  switch (event.type) {
    case 'open': {
      const code = event.channel === 'sse' && typeof event.status === 'number' ? ` (${event.status})` : '';
      return { status: 'open', line: { dir: 'system', data: `Connected${code}`, ts }, unroute: false };
    }
    case 'message':
    case 'event': {
      const line: Omit<LiveMessage, 'id'> = { dir: 'in', data: text(event.data) ?? '', ts };
      if (event.channel === 'sse') {
        const name = text(event.event);
        if (name !== undefined) line.event = name;
      } else if (event.binary === true) line.event = 'binary';
      return { status, line, unroute: false };
    }
    case 'error': {
      const data = text(event.data);
      return { status: 'error', line: { dir: 'system', data: `Error: ${data ? data : 'connection failed'}`, ts }, unroute: false };
    }
    case 'close': {
      const data = text(event.data);
      return {
        status: status === 'error' ? 'error' : 'closed',
        line: { dir: 'system', data: data ? `Closed: ${data}` : 'Disconnected', ts },
        unroute: true,
      };
    }
    default:
      return { status, unroute: false };
  }
}

// ---- connect calls -----------------------------------------------------------------

export interface WsConnectParams {
  id: string;
  url: string;
  headers: HeaderPair[];
  protocols?: string[];
  verifyTls?: boolean;
}

const SUBPROTOCOL = 'sec-websocket-protocol';

/** The `ws.connect` params of a prepared request: the subprotocol header becomes `protocols`. */
export function wsConnectParams(wire: WireRequest): WsConnectParams {
  const named = wire.headers.find(([name]) => name.toLowerCase() === SUBPROTOCOL);
  const params: WsConnectParams = {
    id: wire.id,
    url: wire.url,
    headers: wire.headers.filter(([name]) => name.toLowerCase() !== SUBPROTOCOL),
  };
  if (named) params.protocols = named[1].split(',').map((p) => p.trim());
  if (wire.verifyTls !== undefined) params.verifyTls = wire.verifyTls;
  return params;
}

/** The `sse.connect` params of a prepared request: its Accept headers become one "Accept: text/event-stream", last. */
export function sseConnectParams(wire: WireRequest): WireRequest {
  return {
    ...wire,
    headers: [...wire.headers.filter(([name]) => name.toLowerCase() !== 'accept'), ['Accept', 'text/event-stream']],
  };
}
