// Formats a response body whenever its text or kind changes; a result for a
// body that has since changed is dropped. The formatting of the latest body is
// shared: a view mounted again on the same text (after a switch of section,
// or a render started over) follows the job already running instead of
// starting another.
import { useEffect, useState } from 'react';
import type { BodyKind, FormatKind } from './format';
import { isFormatKind } from './format';
import { PieceLog } from './pieceLog';
import { prettyPrint } from './prettyPrint';

export type Formatting =
  | { status: 'none' }
  | { status: 'formatting'; log: PieceLog }
  /** Pieces are arriving or all have. */
  | { status: 'ready'; log: PieceLog }
  | { status: 'failed'; error: string };

const NONE: Formatting = { status: 'none' };

interface Job {
  text: string;
  kind: FormatKind;
  log: PieceLog;
  error?: string;
  listeners: Set<() => void>;
}

let latest: Job | null = null;

function notify(job: Job): void {
  for (const l of [...job.listeners]) l();
}

function jobFor(text: string, kind: FormatKind): Job {
  if (latest && latest.kind === kind && latest.text === text) return latest;
  const job: Job = { text, kind, log: new PieceLog(), listeners: new Set() };
  latest = job;
  void prettyPrint(text, kind, {
    onPiece: (piece) => {
      const first = !job.log.started;
      job.log.push(piece);
      if (first) notify(job);
    },
  }).then((result) => {
    if (result.error !== undefined) job.error = result.error;
    else job.log.end();
    notify(job);
  });
  return job;
}

function stateOf(job: Job): Formatting {
  if (job.error !== undefined) return { status: 'failed', error: job.error };
  return { status: job.log.started ? 'ready' : 'formatting', log: job.log };
}

export function useFormatting(text: string | undefined, kind: BodyKind): Formatting {
  const [state, setState] = useState<Formatting>(NONE);
  useEffect(() => {
    if (text === undefined || !isFormatKind(kind)) {
      setState(NONE);
      return;
    }
    const job = jobFor(text, kind);
    const update = () => setState(stateOf(job));
    job.listeners.add(update);
    update();
    return () => {
      job.listeners.delete(update);
    };
  }, [text, kind]);
  return state;
}
