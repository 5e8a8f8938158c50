// Fills an editor from a text stream without holding the page: the text is
// cut into document pieces in short tasks, and the pieces built meanwhile are
// handed to the view together, at most a few times a second (the first at
// once), since each update of the view costs about the same whatever it adds.
import { Text, type Annotation } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
import type { TextStream } from './textStream';

/** Characters cut per step, and milliseconds of cutting per task. */
const STEP_CHARS = 32 * 1024;
const TASK_MS = 6;
/** Milliseconds between two updates of the view while text arrives. */
const SHOW_EVERY_MS = 250;
const LINE_BREAK = /\r\n?|\n/;

function nextTask(run: () => void): () => void {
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
  let built: Text | null = null;
  let shown = false;
  let lastShown = 0;
  let cancelTask: (() => void) | null = null;
  let frame = 0;
  let stopped = false;

  const show = () => {
    frame = 0;
    if (built === null || stopped) return;
    view.dispatch({ changes: { from: view.state.doc.length, insert: built }, annotations: mark });
    built = null;
    shown = true;
    lastShown = performance.now();
    settle();
  };

  const cut = () => {
    cancelTask = null;
    const started = performance.now();
    while (stream.hasPending && performance.now() - started < TASK_MS) {
      const piece = Text.of(stream.take(STEP_CHARS).split(LINE_BREAK));
      built = built === null ? piece : built.append(piece);
    }
    settle();
  };

  const settle = () => {
    if (stopped) return;
    onBusy(!(stream.finished && built === null));
    if (stream.hasPending && cancelTask === null) cancelTask = nextTask(cut);
    const due = !shown || stream.finished || performance.now() - lastShown >= SHOW_EVERY_MS;
    if (built !== null && frame === 0 && (due || !stream.hasPending)) frame = requestAnimationFrame(show);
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
