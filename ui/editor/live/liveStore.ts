// One live connection per tab: Connect and Disconnect, the routing of the
// engine's "ws" and "sse" events to the tab that opened the connection, sent
// messages, and the end of a tab's connection when the tab closes. Nothing
// here is kept across page loads.
//
// Events are taken as they come and applied together in a task of their own
// once the deliveries that brought them are over, so a burst of thousands of
// frames is one store change, not thousands, and lines a burst pushes past the
// cap at once are never made.
import { create } from 'zustand';
import { buildRunContext, contextSecrets, maskUrl, prepareRequest, type WireRequest } from '../../execution';
import { callBackend, onEngineEvent, type EngineEvent } from '../../shell/bridge';
import { newId } from '../../shell/documents';
import { toast } from '../../shell/kit';
import { onTabsClosed, type Tab } from '../../shell/tabs';
import {
  appendCapped,
  eventEffect,
  IDLE_CONNECTION,
  MESSAGE_CAP,
  sseConnectParams,
  wsConnectParams,
  type LiveConnection,
  type LiveEvent,
  type LiveKind,
  type LiveMessage,
} from './liveRules';

export interface LiveState {
  byTab: Record<string, LiveConnection>;
}

export const liveStore = create<LiveState>()(() => ({ byTab: {} }));

interface Route {
  tabId: string;
  /** The page no longer wants this connection (Disconnect, or its tab closed). */
  abandoned: boolean;
}

/** Connection id → the tab whose console its events go to, while they are expected. */
const routes = new Map<string, Route>();

let pending: LiveEvent[] = [];
let flushQueued = false;
let stopRouting: (() => void) | null = null;

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** The tab's connection, or the idle default. */
export function liveConnection(tabId: string): LiveConnection {
  return liveStore.getState().byTab[tabId] ?? IDLE_CONNECTION;
}

/** The tab's connection, re-rendering on change. */
export function useLiveConnection(tabId: string): LiveConnection {
  return liveStore((s) => s.byTab[tabId] ?? IDLE_CONNECTION);
}

function line(partial: Omit<LiveMessage, 'id'>): LiveMessage {
  return { id: newId(), ...partial };
}

/** Changes a tab's entry (created from the idle default) after applying the events still waiting. */
function change(tabId: string, fn: (conn: LiveConnection) => LiveConnection): void {
  flushEvents();
  liveStore.setState((s) => ({ byTab: { ...s.byTab, [tabId]: fn(s.byTab[tabId] ?? IDLE_CONNECTION) } }));
}

function appendLine(tabId: string, partial: Omit<LiveMessage, 'id'>): void {
  change(tabId, (conn) => ({ ...conn, messages: appendCapped(conn.messages, [line(partial)]) }));
}

// ---- events ------------------------------------------------------------------------

function receive(event: EngineEvent): void {
  if (event.channel !== 'ws' && event.channel !== 'sse') return;
  if (!routes.has(event.id)) return;
  pending.push(event as LiveEvent);
  if (!flushQueued) {
    flushQueued = true;
    setTimeout(flushEvents, 0);
  }
}

/** Applies every event received so far, in order, as one change of the store. */
function flushEvents(): void {
  flushQueued = false;
  if (pending.length === 0) return;
  const batch = pending;
  pending = [];
  const before = liveStore.getState().byTab;
  const touched = new Map<string, { conn: LiveConnection; added: Omit<LiveMessage, 'id'>[] }>();
  for (const event of batch) {
    const route = routes.get(event.id);
    if (!route) continue;
    let entry = touched.get(route.tabId);
    if (!entry) {
      const conn = before[route.tabId];
      if (!conn) {
        routes.delete(event.id);
        continue;
      }
      entry = { conn: { ...conn }, added: [] };
      touched.set(route.tabId, entry);
    }
    // A connection the user already left does not come back when its handshake completes.
    if (route.abandoned && event.type === 'open') continue;
    const effect = eventEffect(entry.conn.status, event);
    // Events of an earlier connection of the tab write their line but leave the current status alone.
    if (entry.conn.connId === event.id) entry.conn.status = effect.status;
    if (effect.line) entry.added.push(effect.line);
    if (effect.unroute) routes.delete(event.id);
  }
  if (touched.size === 0) return;
  liveStore.setState((s) => {
    const byTab = { ...s.byTab };
    for (const [tabId, { conn, added }] of touched) {
      const kept = added.length > MESSAGE_CAP ? added.slice(added.length - MESSAGE_CAP) : added;
      byTab[tabId] = { ...conn, messages: appendCapped(conn.messages, kept.map(line)) };
    }
    return { byTab };
  });
}

function closeMethod(kind: LiveKind | undefined): 'ws.close' | 'sse.close' {
  return kind === 'ws' ? 'ws.close' : 'sse.close';
}

function onTabClosed(tabId: string): void {
  flushEvents();
  const conn = liveStore.getState().byTab[tabId];
  if (conn?.connId && (conn.status === 'open' || conn.status === 'connecting')) {
    callBackend(closeMethod(conn.kind), { id: conn.connId }).catch(() => {
      // the engine ends the connection with the page anyway
    });
  }
  for (const [id, route] of routes) if (route.tabId === tabId) routes.delete(id);
  if (conn) {
    liveStore.setState((s) => {
      const byTab = { ...s.byTab };
      delete byTab[tabId];
      return { byTab };
    });
  }
}

/** Starts the one subscription that routes live events to their tabs, and the end of connections with their tabs. Idempotent. */
export function startLiveConsole(): () => void {
  if (!stopRouting) {
    const stopEvents = onEngineEvent(receive);
    const stopTabs = onTabsClosed(onTabClosed);
    stopRouting = () => {
      stopEvents();
      stopTabs();
      stopRouting = null;
    };
  }
  return stopRouting;
}

// ---- connect and disconnect ----------------------------------------------------------

function maskedUrl(tab: Tab, wire: WireRequest): string {
  try {
    return maskUrl(wire.url, contextSecrets(buildRunContext(tab.nodeId, tab.doc, tab.name)));
  } catch {
    return maskUrl(wire.url, []);
  }
}

/** True while the tab still waits for its request to be prepared (it was not closed meanwhile). */
function preparing(tabId: string): boolean {
  const conn = liveStore.getState().byTab[tabId];
  return conn?.status === 'connecting' && conn.connId === undefined;
}

function disconnect(tabId: string, conn: LiveConnection & { connId: string }): void {
  const route = routes.get(conn.connId);
  if (route) route.abandoned = true;
  callBackend(closeMethod(conn.kind), { id: conn.connId }).catch(() => {
    // nothing to close
  });
  change(tabId, (c) => ({ ...c, status: 'closed' }));
}

async function connect(tab: Tab): Promise<void> {
  const kind: LiveKind = tab.doc.protocol === 'ws' ? 'ws' : 'sse';
  change(tab.id, (c) => {
    const next: LiveConnection = { status: 'connecting', kind, messages: c.messages };
    return next;
  });
  let id: string | undefined;
  try {
    const wire = await prepareRequest(tab.id);
    if (!preparing(tab.id)) return;
    if (!wire) {
      change(tab.id, (c) => ({ ...c, status: 'idle' }));
      return;
    }
    id = wire.id;
    routes.set(wire.id, { tabId: tab.id, abandoned: false });
    change(tab.id, (c) => ({ ...c, status: 'connecting', connId: wire.id, kind }));
    appendLine(tab.id, { dir: 'system', data: `Connecting to ${maskedUrl(tab, wire)}`, ts: Date.now() });
    if (kind === 'ws') await callBackend('ws.connect', wsConnectParams(wire));
    else await callBackend('sse.connect', sseConnectParams(wire));
    const route = routes.get(wire.id);
    // Left while connecting (Disconnect, or the tab closed): close it now that the engine holds it.
    if (!route || route.abandoned) {
      callBackend(closeMethod(kind), { id: wire.id }).catch(() => {
        // already gone
      });
    }
  } catch (err) {
    const route = id === undefined ? undefined : routes.get(id);
    if (id !== undefined) routes.delete(id);
    if (!liveStore.getState().byTab[tab.id]) return;
    if (route?.abandoned) {
      appendLine(tab.id, { dir: 'system', data: 'Disconnected', ts: Date.now() });
      return;
    }
    if (id === undefined && !preparing(tab.id)) return;
    change(tab.id, (c) => ({ ...c, status: 'error' }));
    appendLine(tab.id, { dir: 'system', data: `Couldn't connect: ${errorText(err)}`, ts: Date.now() });
  }
}

/** Connect when idle, closed or in error; Disconnect when open or connecting; nothing while the request is being prepared. */
export async function toggleLiveConnection(tab: Tab): Promise<void> {
  startLiveConsole();
  flushEvents();
  const conn = liveConnection(tab.id);
  if (conn.status === 'connecting' && conn.connId === undefined) return;
  if ((conn.status === 'open' || conn.status === 'connecting') && conn.connId !== undefined) {
    disconnect(tab.id, { ...conn, connId: conn.connId });
    return;
  }
  await connect(tab);
}

/** Sends one WebSocket text message as typed; answers whether it went. */
export async function sendLiveMessage(tabId: string, text: string): Promise<boolean> {
  flushEvents();
  const conn = liveConnection(tabId);
  if (conn.connId === undefined || conn.status !== 'open') {
    toast('Connect first, then send messages', 'info');
    return false;
  }
  try {
    await callBackend('ws.send', { id: conn.connId, text });
  } catch (err) {
    toast(`Couldn't send the message — ${errorText(err)}`, 'error');
    return false;
  }
  if (liveStore.getState().byTab[tabId]) appendLine(tabId, { dir: 'out', data: text, ts: Date.now() });
  return true;
}

/** Empties the tab's console; the connection stays as it is. */
export function clearLiveMessages(tabId: string): void {
  if (!liveStore.getState().byTab[tabId]) return;
  change(tabId, (c) => ({ ...c, messages: [] }));
}
