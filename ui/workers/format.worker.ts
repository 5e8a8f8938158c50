// Formats large response bodies off the page's thread. A request is
// {id, text, kind}; the answer comes as replies {id, text, more: true}, each a
// piece of the formatted text cut after a line break, then a last reply
// {id, text} with the rest. A body that cannot be formatted gets one reply
// {id, text (the input unchanged), error}.
import { errorMessage, formatBody, splitAtLines, type FormatKind } from '../editor/format';

export interface FormatRequest {
  id: number;
  text: string;
  kind: FormatKind;
}

export interface FormatReply {
  id: number;
  text: string;
  more?: true;
  error?: string;
}

/** About a megabyte a reply, so no single message is costly to receive. */
const PIECE_CHARS = 1 << 20;

const scope = self as unknown as DedicatedWorkerGlobalScope;

scope.onmessage = (event: MessageEvent<FormatRequest>) => {
  const { id, text, kind } = event.data;
  let formatted: string;
  try {
    formatted = formatBody(text, kind);
  } catch (err) {
    scope.postMessage({ id, text, error: errorMessage(err) } satisfies FormatReply);
    return;
  }
  const pieces = splitAtLines(formatted, PIECE_CHARS);
  for (let i = 0; i < pieces.length - 1; i++) scope.postMessage({ id, text: pieces[i]!, more: true } satisfies FormatReply);
  scope.postMessage({ id, text: pieces[pieces.length - 1] ?? '' } satisfies FormatReply);
};
