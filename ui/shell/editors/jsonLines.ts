// Colours long JSON documents a line at a time, and only the lines in view.
// The full JSON parser works through a document from its start in slices of
// up to 100 ms, which holds the page on a multi-megabyte text; a JSON string
// never spans a line break, so each line of it can be read on its own and the
// colours come out as the parser's would.
import { RangeSetBuilder, type Extension } from '@codemirror/state';
import { Decoration, ViewPlugin, type DecorationSet, type EditorView, type ViewUpdate } from '@codemirror/view';
import { tags as t, type Tag } from '@lezer/highlight';
import { highlightStyle } from './codeSetup';

export type JsonTokenKind = 'property' | 'string' | 'number' | 'bool' | 'null' | 'punctuation';

export interface JsonToken {
  from: number;
  to: number;
  kind: JsonTokenKind;
}

/** Lines longer than this stay uncoloured: reading one would cost more than a frame. */
export const LONG_LINE = 10_000;

// A key is a string followed by a colon; the alternatives are tried in order.
const TOKEN = /("(?:[^"\\\n]|\\.)*")(?=\s*:)|("(?:[^"\\\n]|\\.)*")|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)|(true|false)|(null)|([{}[\],:])/g;
const KINDS: JsonTokenKind[] = ['property', 'string', 'number', 'bool', 'null', 'punctuation'];

/** The tokens of one line of JSON, in order. */
export function jsonLineTokens(line: string): JsonToken[] {
  const tokens: JsonToken[] = [];
  TOKEN.lastIndex = 0;
  for (let m = TOKEN.exec(line); m !== null; m = TOKEN.exec(line)) {
    const group = m.findIndex((g, i) => i > 0 && g !== undefined);
    tokens.push({ from: m.index, to: m.index + m[0].length, kind: KINDS[group - 1]! });
  }
  return tokens;
}

const TAGS: Record<JsonTokenKind, Tag> = {
  property: t.propertyName,
  string: t.string,
  number: t.number,
  bool: t.bool,
  null: t.null,
  punctuation: t.separator,
};

const MARKS = Object.fromEntries(
  KINDS.map((kind) => [kind, Decoration.mark({ class: highlightStyle.style([TAGS[kind]]) ?? '' })]),
) as Record<JsonTokenKind, Decoration>;

function marksInView(view: EditorView): DecorationSet {
  const builder = new RangeSetBuilder<Decoration>();
  const { doc } = view.state;
  const { from, to } = view.viewport;
  for (let pos = from; pos <= to; ) {
    const line = doc.lineAt(pos);
    if (line.length <= LONG_LINE) {
      for (const token of jsonLineTokens(line.text)) builder.add(line.from + token.from, line.from + token.to, MARKS[token.kind]);
    }
    pos = line.to + 1;
  }
  return builder.finish();
}

/** JSON colours for the lines in the viewport, redone as the document or the viewport changes. */
export const jsonLineHighlight: Extension = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = marksInView(view);
    }
    update(u: ViewUpdate) {
      if (u.docChanged || u.viewportChanged) this.decorations = marksInView(u.view);
    }
  },
  { decorations: (v) => v.decorations },
);
