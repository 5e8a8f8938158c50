// The page's one road to the engine (the host command `rpc`), the single
// subscription to the events the engine pushes, and the few host services
// many screens need: file dialogs and the clipboard. Every other module calls
// these and never talks to the host directly.
import { hostObject, invoke } from './host/core';
import type { DialogFilter } from './host/dialog';
import type { EngineMethod, MethodResult, ParamsArgs } from './engineMethods';

export type { DialogFilter } from './host/dialog';
export type { EngineMethod, EngineMethods, MethodParams, MethodResult } from './engineMethods';

/** True when the page runs inside the desktop host. */
export const isDesktop: boolean = typeof window !== 'undefined' && !!hostObject();

/** A failed engine call: the engine's error code and message as received. */
export class BackendError extends Error {
  readonly code: string;

  constructor(code: string, message: string) {
    super(message);
    this.name = 'BackendError';
    this.code = code;
  }
}

/** The common envelope of every event the engine pushes. */
export interface EngineEvent {
  channel: string;
  type: string;
  id: string;
  ts: number;
  [member: string]: unknown;
}

export type EngineEventListener = (event: EngineEvent) => void;

const NO_BACKEND_MESSAGE = 'Velkin backend unavailable — run the desktop app.';

function rejectionText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value !== null && typeof value === 'object') {
    try {
      const text = JSON.stringify(value);
      if (typeof text === 'string') return text;
    } catch {
      // fall through to the plain conversion
    }
  }
  return String(value);
}

function toBackendError(rejection: unknown): BackendError {
  if (rejection instanceof BackendError) return rejection;
  if (typeof rejection === 'string') return new BackendError('error', rejection);
  const record = rejection !== null && typeof rejection === 'object' ? (rejection as Record<string, unknown>) : {};
  const code = record.code;
  const message = record.message;
  return new BackendError(
    code === undefined || code === null || code === '' ? 'error' : String(code),
    typeof message === 'string' ? message : rejectionText(rejection),
  );
}

/** Calls one engine method; resolves with its result, rejects with a `BackendError`. */
export async function callBackend<M extends EngineMethod>(method: M, ...args: ParamsArgs<M>): Promise<MethodResult<M>> {
  if (!isDesktop) throw new BackendError('no_backend', NO_BACKEND_MESSAGE);
  const params: unknown = args[0];
  try {
    return await invoke<MethodResult<M>>('rpc', { method, params: params === undefined ? null : params });
  } catch (rejection) {
    throw toBackendError(rejection);
  }
}

const listeners = new Set<EngineEventListener>();
let hostListenerRequested = false;

function deliver(payload: unknown): void {
  for (const listener of [...listeners]) {
    try {
      listener(payload as EngineEvent);
    } catch (err) {
      console.error('engine event listener failed', err);
    }
  }
}

/** Subscribes to every engine event; returns the function that unsubscribes. */
export function onEngineEvent(listener: EngineEventListener): () => void {
  listeners.add(listener);
  if (!hostListenerRequested) {
    hostListenerRequested = true;
    if (isDesktop) {
      import('./host/event')
        .then(({ listen }) => {
          listen('vn-event', deliver);
        })
        .catch((err: unknown) => console.error('could not listen for engine events', err));
    }
  }
  return () => {
    listeners.delete(listener);
  };
}

export interface PickFileOptions {
  title?: string;
  filters?: DialogFilter[];
}

function pathOrNull(result: unknown): string | null {
  return typeof result === 'string' && result !== '' ? result : null;
}

/** The host's open dialog for one file; the chosen path, or null. */
export async function pickFile(options: PickFileOptions = {}): Promise<string | null> {
  if (!isDesktop) return null;
  const { open } = await import('./host/dialog');
  const result = await open({ multiple: false, directory: false, title: options.title, filters: options.filters });
  return pathOrNull(result);
}

/** The host's open dialog for one folder; the chosen path, or null. */
export async function pickFolder(title?: string): Promise<string | null> {
  if (!isDesktop) return null;
  const { open } = await import('./host/dialog');
  return pathOrNull(await open({ multiple: false, directory: true, title }));
}

/** The host's save dialog; the chosen path, or null when cancelled. */
export async function pickSavePath(defaultPath?: string, filters?: DialogFilter[]): Promise<string | null> {
  if (!isDesktop) return null;
  const { save } = await import('./host/dialog');
  return pathOrNull(await save({ defaultPath, filters }));
}

/** Writes text to the clipboard; resolves once written. */
export async function copyText(text: string): Promise<void> {
  if (!isDesktop) {
    await navigator.clipboard.writeText(text);
    return;
  }
  const { writeText } = await import('./host/clipboard');
  await writeText(text);
}
