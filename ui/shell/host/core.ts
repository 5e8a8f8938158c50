// The desktop host's inter-process bridge object, injected into the page
// before any script runs, and the command invocation every other host module
// goes through.

export interface VelkinHost {
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __VELKIN_HOST__?: VelkinHost;
  }
}

export function hostObject(): VelkinHost | undefined {
  return typeof window === 'undefined' ? undefined : window.__VELKIN_HOST__;
}

/** Invokes a host command; rejects with the host's raw error value. */
export function invoke<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  const host = hostObject();
  if (!host) return Promise.reject('desktop host unavailable');
  return host.invoke(cmd, args) as Promise<T>;
}

/** Begins moving the window with the pointer that is currently pressed. */
export function startWindowDrag(): Promise<unknown> {
  return invoke('window:start_drag');
}

/** Maximises the window, or restores it when it is maximised. */
export function toggleWindowMaximize(): Promise<unknown> {
  return invoke('window:toggle_maximize');
}

/** The running application's version text. */
export function appVersion(): Promise<string> {
  return invoke<string>('app:version');
}

/** Restarts the application process. */
export function restartApp(): Promise<unknown> {
  return invoke('process:restart');
}
