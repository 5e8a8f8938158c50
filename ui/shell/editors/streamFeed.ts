// Fills an editor from a text stream without holding the page: the text is
// cut into document pieces in short tasks, and each animation frame appends
// what is ready, up to a bounded amount, in one transaction (the first piece
// at once), so no single step of building the document is long.
import { Text, type Annotation } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
import type { TextStream } from './textStream';

/** Characters cut per step, and milliseconds of cutting per task. */
const STEP_CHARS = 32 * 1024;
const TASK_MS = 6;
/** Characters appended to the view in one frame at most. */
const FRAME_CHARS = 2 * 1024 * 1024;
/** Pieces cut ahead of the view at most: the rest of the stream waits as text. */
const AHEAD_CHARS = 8 * FRAME_CHARS;
const LINE_BREAK = /\r\n?|\n/;

/** Runs `run` in a task of its own, after pending input and rendering; answers its cancelling. */
export function nextTask(run: () => void): () => void {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    run();
  };
  channel.port2.postMessage(null);
  return () => channel.port1.close();
}

/** Feeds the stream's text onto the end of the view's document; answers the stop function. */
export function feedStream(view: EditorView, stream: TextStream, mark: Annotation<boolean>, onBusy: (busy: boolean) => void): () => void {
  /** Cut pieces not yet in the view, in order, and their length in characters. */
  const ready: Text[] = [];
  let readyChars = 0;
  let cancelTask: (() => void) | null = null;
  let frame = 0;
  let stopped = false;

  const show = () => {
    frame = 0;
    if (ready.length === 0 || stopped) return;
    let piece = ready.shift()!;
    let chars = piece.length;
    while (ready.length > 0 && chars + ready[0]!.length <= FRAME_CHARS) {
      const next = ready.shift()!;
      chars += next.length;
      piece = piece.append(next);
    }
    readyChars -= chars;
    view.dispatch({ changes: { from: view.state.doc.length, insert: piece }, annotations: mark });
    settle();
  };

  const cut = () => {
    cancelTask = null;
    const started = performance.now();
    while (stream.hasPending && readyChars < AHEAD_CHARS && performance.now() - started < TASK_MS) {
      const piece = Text.of(stream.take(STEP_CHARS).split(LINE_BREAK));
      ready.push(piece);
      readyChars += piece.length;
    }
    settle();
  };

  const settle = () => {
    if (stopped) return;
    onBusy(!(stream.finished && ready.length === 0));
    if (stream.hasPending && readyChars < AHEAD_CHARS && cancelTask === null) cancelTask = nextTask(cut);
    if (ready.length > 0 && frame === 0) frame = requestAnimationFrame(show);
  };

  const unsubscribe = stream.subscribe(settle);
  settle();
  return () => {
    stopped = true;
    unsubscribe();
    cancelTask?.();
    if (frame !== 0) cancelAnimationFrame(frame);
    onBusy(false);
  };
}
