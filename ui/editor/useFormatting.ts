// Formats a response body whenever its text or kind changes; a result for a
// body that has since changed is dropped.
import { useEffect, useState } from 'react';
import type { BodyKind } from './format';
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

export function useFormatting(text: string | undefined, kind: BodyKind): Formatting {
  const [state, setState] = useState<Formatting>(NONE);
  useEffect(() => {
    if (text === undefined || !isFormatKind(kind)) {
      setState(NONE);
      return;
    }
    let live = true;
    const log = new PieceLog();
    setState({ status: 'formatting', log });
    void prettyPrint(text, kind, {
      onPiece: (piece) => {
        if (!live) return;
        const first = !log.started;
        log.push(piece);
        if (first) setState({ status: 'ready', log });
      },
    }).then((result) => {
      if (!live) return;
      if (result.error !== undefined) setState({ status: 'failed', error: result.error });
      else {
        log.end();
        setState({ status: 'ready', log });
      }
    });
    return () => {
      live = false;
    };
  }, [text, kind]);
  return state;
}
