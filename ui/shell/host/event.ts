// Event subscription of the desktop host.
import { hostObject } from './core';

export function listen(event: string, handler: (payload: unknown) => void): () => void {
  const host = hostObject();
  if (!host) return () => {};
  return host.listen(event, handler);
}
