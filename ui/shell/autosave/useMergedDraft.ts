// A draft of a stored record that autosaves and merges changes made
// elsewhere meanwhile. The base is the stored version the draft started from;
// each save merges the draft over the record as stored now, and afterwards the
// draft is rebased on what was written, so typing during a save is kept.
import { useCallback, useEffect, useRef, useState } from 'react';
import { canonicalJson } from '../../transfer/ordered';
import { sameValue } from './merge';
import type { SaveState } from './autosave';
import { useAutosave } from './useAutosave';

export type Merge<T> = (base: T, mine: T, theirs: T) => T;

export interface MergedDraft<T> {
  draft: T;
  setDraft: (next: T | ((current: T) => T)) => void;
  status: SaveState;
  flush: () => Promise<void>;
  discard: () => void;
}

export function useMergedDraft<T>(upstream: T, merge: Merge<T>, save: (value: T) => Promise<unknown>): MergedDraft<T> {
  const [draft, setDraftState] = useState<T>(upstream);
  const draftRef = useRef<T>(upstream);
  const baseRef = useRef<T>(upstream);
  const upstreamRef = useRef<T>(upstream);
  upstreamRef.current = upstream;
  const mergeRef = useRef(merge);
  mergeRef.current = merge;
  const saveRef = useRef(save);
  saveRef.current = save;

  const replaceDraft = useCallback((value: T) => {
    draftRef.current = value;
    setDraftState(value);
  }, []);

  const setDraft = useCallback(
    (next: T | ((current: T) => T)) => {
      replaceDraft(typeof next === 'function' ? (next as (current: T) => T)(draftRef.current) : next);
    },
    [replaceDraft],
  );

  // Set once the autosave exists; the follow-up below needs its `accept`.
  const acceptRef = useRef<(value: T) => void>(() => {});

  /** Without local edits, the draft follows the stored record. */
  const follow = useCallback(() => {
    const now = upstreamRef.current;
    if (!sameValue(draftRef.current, baseRef.current) || sameValue(now, baseRef.current)) return;
    baseRef.current = now;
    acceptRef.current(now);
    replaceDraft(now);
  }, [replaceDraft]);

  const saveDraft = useCallback(
    async (value: T) => {
      const base = baseRef.current;
      const theirs = upstreamRef.current;
      const merged = mergeRef.current(base, value, theirs);
      if (!sameValue(merged, theirs)) await saveRef.current(merged);
      const rebased = mergeRef.current(base, draftRef.current, merged);
      baseRef.current = merged;
      acceptRef.current(merged);
      if (!sameValue(rebased, draftRef.current)) replaceDraft(rebased);
      follow();
    },
    [follow, replaceDraft],
  );

  const autosave = useAutosave(draft, saveDraft);
  acceptRef.current = autosave.accept;

  const upstreamText = canonicalJson(upstream);
  useEffect(follow, [follow, upstreamText]);

  return { draft, setDraft, status: autosave.status, flush: autosave.flush, discard: autosave.discard };
}
