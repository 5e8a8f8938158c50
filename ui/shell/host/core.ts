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
