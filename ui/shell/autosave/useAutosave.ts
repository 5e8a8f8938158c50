// The autosave of a value edited in a component: saved 400 ms after the last
// change, at once when the component closes with a save pending.
import { useCallback, useEffect, useRef, useState } from 'react';
import { toast } from '../kit';
import { canonicalJson } from '../../transfer/ordered';
import { AUTOSAVE_DELAY_MS, AutosaveController, type SaveState } from './autosave';

export interface Autosave<T> {
  status: SaveState;
  /** Runs the pending save now and waits for it. */
  flush: () => Promise<void>;
  /** Cancels and forgets the pending save. */
  discard: () => void;
  /** Takes a value as saved without saving it. */
  accept: (value: T) => void;
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

export function useAutosave<T>(value: T, save: (value: T) => Promise<unknown>, delay = AUTOSAVE_DELAY_MS): Autosave<T> {
  const [status, setStatus] = useState<SaveState>('idle');
  const [controller] = useState(
    () =>
      new AutosaveController<T>(
        value,
        save,
        {
          status: setStatus,
          failed: (error) => toast(`Couldn't save changes — ${errorText(error)}`, 'error'),
        },
        delay,
      ),
  );
  controller.setSave(save);

  const text = canonicalJson(value);
  const latest = useRef(value);
  latest.current = value;
  useEffect(() => {
    controller.change(latest.current);
  }, [controller, text]);

  // Closing runs the pending save at once.
  useEffect(() => () => controller.close(), [controller]);

  const flush = useCallback(() => controller.flush(), [controller]);
  const discard = useCallback(() => controller.discard(), [controller]);
  const accept = useCallback((v: T) => controller.accept(v), [controller]);
  return { status, flush, discard, accept };
}
