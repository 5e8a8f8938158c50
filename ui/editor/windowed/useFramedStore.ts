// A store's state for a component that needs to follow it at most once per
// frame: bursts of changes (a fast run, a stream of messages) draw once.
import { useEffect, useState } from 'react';
import type { StoreApi, UseBoundStore } from 'zustand';

export function useFramedStore<T>(store: UseBoundStore<StoreApi<T>>): T {
  const [state, setState] = useState(() => store.getState());
  useEffect(() => {
    let frame = 0;
    const take = () => {
      frame = 0;
      setState(store.getState());
    };
    const unsubscribe = store.subscribe(() => {
      if (frame === 0) frame = requestAnimationFrame(take);
    });
    setState(store.getState());
    return () => {
      unsubscribe();
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, [store]);
  return state;
}
