// Formats large response bodies off the page's thread. A request comes as
// messages {id, text, kind, more: true}, each a piece of the body, ended by
// one {id, text, kind} with the last piece (a short body comes whole in that
// one). The answer comes the same way: replies {id, text, more: true}, each
// a piece of the formatted text cut after a line break (for JSON the first
// lines come before the rest is written), then a last reply {id, text} with
// the rest. A body that cannot be formatted gets one reply
// {id, text (the input unchanged), error}. Pieces keep every single message
// cheap to send and to receive.
import { errorMessage, formatBody, formatJsonHead, HEAD_CHARS, PIECE_CHARS, splitAtLines, type FormatKind } from '../editor/format';

export interface FormatRequest {
  id: number;
  text: string;
  kind: FormatKind;
  more?: true;
}

export interface FormatReply {
  id: number;
  text: string;
  more?: true;
  error?: string;
}

const scope = self as unknown as DedicatedWorkerGlobalScope;
const arriving = new Map<number, string[]>();

scope.onmessage = (event: MessageEvent<FormatRequest>) => {
  const { id, text: piece, kind, more } = event.data;
  const pieces = arriving.get(id) ?? [];
  pieces.push(piece);
  if (more) {
    arriving.set(id, pieces);
    return;
  }
  arriving.delete(id);
  const text = pieces.length === 1 ? pieces[0]! : pieces.join('');
  let formatted: string;
  try {
    if (kind === 'json') {
      // The first lines go at once: writing the whole text takes about as long again as parsing it.
      const value: unknown = JSON.parse(text);
      const head = formatJsonHead(value, HEAD_CHARS);
      if (head !== '') scope.postMessage({ id, text: head, more: true } satisfies FormatReply);
      formatted = JSON.stringify(value, null, 2).slice(head.length);
    } else formatted = formatBody(text, kind);
  } catch (err) {
    scope.postMessage({ id, text, error: errorMessage(err) } satisfies FormatReply);
    return;
  }
  const out = splitAtLines(formatted, PIECE_CHARS);
  for (let i = 0; i < out.length - 1; i++) scope.postMessage({ id, text: out[i]!, more: true } satisfies FormatReply);
  scope.postMessage({ id, text: out[out.length - 1] ?? '' } satisfies FormatReply);
};
