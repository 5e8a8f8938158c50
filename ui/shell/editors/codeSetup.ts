import { closeBrackets, closeBracketsKeymap } from '@codemirror/autocomplete';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { html } from '@codemirror/lang-html';
import { javascript } from '@codemirror/lang-javascript';
import { json } from '@codemirror/lang-json';
import { xml } from '@codemirror/lang-xml';
import { bracketMatching, foldGutter, foldKeymap, HighlightStyle, indentOnInput, syntaxHighlighting } from '@codemirror/language';
import { highlightSelectionMatches, search, searchKeymap } from '@codemirror/search';
import { EditorState, type Extension } from '@codemirror/state';
import {
  crosshairCursor,
  Decoration,
  drawSelection,
  dropCursor,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  hoverTooltip,
  keymap,
  lineNumbers as lineNumberGutter,
  MatchDecorator,
  placeholder as placeholderText,
  rectangularSelection,
  ViewPlugin,
  type DecorationSet,
  type ViewUpdate,
} from '@codemirror/view';
import { tags as t } from '@lezer/highlight';
import { describeName, isKnown, TOKEN_SOURCE, type VariableHints } from './tokens';

export type CodeLang = 'json' | 'xml' | 'html' | 'javascript' | 'text';

export const editorTheme = EditorView.theme({
  '&': { height: '100%', fontSize: 'var(--fs-sm)', backgroundColor: 'transparent', color: 'var(--text)' },
  '.cm-scroller': { fontFamily: 'var(--font-mono)', lineHeight: '1.6' },
  '.cm-content': { caretColor: 'var(--accent)', padding: '6px 0' },
  '.cm-gutters': { backgroundColor: 'transparent', color: 'var(--text-faint)', border: 'none' },
  '.cm-activeLineGutter': { backgroundColor: 'transparent', color: 'var(--text-muted)' },
  '.cm-activeLine': { backgroundColor: 'var(--hover)' },
  '&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, ::selection': {
    backgroundColor: 'var(--selected) !important',
  },
  '.cm-cursor, .cm-dropCursor': { borderLeftColor: 'var(--accent)' },
  '.cm-searchMatch': { backgroundColor: 'var(--warn-soft)', outline: '1px solid var(--warn)' },
  '.cm-searchMatch.cm-searchMatch-selected': { backgroundColor: 'var(--selected)' },
  '.cm-panels': {
    backgroundColor: 'var(--surface-raised)',
    color: 'var(--text)',
    borderColor: 'var(--border)',
  },
  '.cm-panels.cm-panels-top': { borderBottom: '1px solid var(--border)' },
  '.cm-panels.cm-panels-bottom': { borderTop: '1px solid var(--border)' },
  '.cm-panel input, .cm-panel button, .cm-panel label': { fontFamily: 'var(--font-ui)' },
  '.cm-textfield': {
    backgroundColor: 'var(--surface)',
    color: 'var(--text)',
    border: '1px solid var(--border-strong)',
    borderRadius: '4px',
  },
  '.cm-button': {
    backgroundImage: 'none',
    backgroundColor: 'var(--surface)',
    color: 'var(--text)',
    border: '1px solid var(--border)',
    borderRadius: '4px',
  },
  '.cm-foldPlaceholder': { backgroundColor: 'var(--active)', border: 'none', color: 'var(--text-muted)' },
  '.cm-tooltip': {
    backgroundColor: 'var(--surface-raised)',
    border: '1px solid var(--border)',
    borderRadius: '6px',
    boxShadow: 'var(--shadow-pop)',
  },
  '.cm-var': { color: 'var(--var-ok)', backgroundColor: 'var(--accent-soft)', borderRadius: '3px' },
  '.cm-var-missing': { color: 'var(--var-missing)', backgroundColor: 'var(--err-soft)', borderRadius: '3px' },
  '.cm-var-tip': {
    padding: '6px 8px',
    fontFamily: 'var(--font-ui)',
    fontSize: 'var(--fs-sm)',
    maxWidth: '360px',
  },
});

export const highlightStyle = HighlightStyle.define([
  { tag: [t.propertyName, t.attributeName], color: 'var(--syn-key)' },
  { tag: [t.string, t.special(t.string)], color: 'var(--syn-string)' },
  { tag: [t.number, t.integer, t.float], color: 'var(--syn-number)' },
  { tag: [t.bool, t.atom], color: 'var(--syn-bool)' },
  { tag: t.null, color: 'var(--syn-null)' },
  { tag: [t.keyword, t.controlKeyword, t.operatorKeyword], color: 'var(--syn-keyword)' },
  { tag: [t.tagName, t.angleBracket], color: 'var(--syn-tag)' },
  { tag: [t.comment, t.lineComment, t.blockComment], color: 'var(--syn-comment)', fontStyle: 'italic' },
  { tag: [t.punctuation, t.brace, t.squareBracket, t.separator], color: 'var(--syn-punct)' },
  { tag: [t.function(t.variableName), t.function(t.propertyName)], color: 'var(--syn-key)' },
]);

function languageFor(lang: CodeLang): Extension {
  switch (lang) {
    case 'json':
      return json();
    case 'xml':
      return xml();
    case 'html':
      return html();
    case 'javascript':
      return javascript();
    default:
      return [];
  }
}

const knownMark = Decoration.mark({ class: 'cm-var' });
const missingMark = Decoration.mark({ class: 'cm-var-missing' });

/** Colours `{{name}}` references by whether `vars` knows them, and explains them on hover. */
export function variableMarks(vars: VariableHints): Extension {
  const decorator = new MatchDecorator({
    regexp: new RegExp(TOKEN_SOURCE, 'g'),
    decoration: (m) => (isKnown(m[1] ?? '', vars) ? knownMark : missingMark),
  });
  const marks = ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = decorator.createDeco(view);
      }
      update(u: ViewUpdate) {
        this.decorations = decorator.updateDeco(u, this.decorations);
      }
    },
    { decorations: (v) => v.decorations },
  );
  const tip = hoverTooltip((view, pos) => {
    const line = view.state.doc.lineAt(pos);
    for (const m of line.text.matchAll(new RegExp(TOKEN_SOURCE, 'g'))) {
      const from = line.from + (m.index ?? 0);
      const to = from + m[0].length;
      if (pos < from || pos > to) continue;
      const name = m[1] ?? '';
      return {
        pos: from,
        end: to,
        above: true,
        create: () => {
          const dom = document.createElement('div');
          dom.className = 'cm-var-tip';
          dom.textContent = describeName(name, vars);
          return { dom };
        },
      };
    }
    return null;
  });
  return [marks, tip];
}

export interface CodeSetupOptions {
  lang: CodeLang;
  readOnly: boolean;
  vars?: VariableHints;
  placeholder?: string;
  lineNumbers: boolean;
  wrap?: boolean;
  ariaLabel?: string;
  extensions?: Extension;
}

/** The editor's whole extension list. */
export function codeExtensions(o: CodeSetupOptions): Extension[] {
  const editable = !o.readOnly;
  const basic: Extension[] = [
    o.lineNumbers ? lineNumberGutter() : [],
    editable ? [highlightActiveLine(), highlightActiveLineGutter()] : [],
    highlightSpecialChars(),
    history(),
    drawSelection(),
    dropCursor(),
    EditorState.allowMultipleSelections.of(true),
    indentOnInput(),
    bracketMatching(),
    editable ? closeBrackets() : [],
    rectangularSelection(),
    crosshairCursor(),
    highlightSelectionMatches(),
    keymap.of([...closeBracketsKeymap, ...defaultKeymap, ...historyKeymap, ...foldKeymap]),
    EditorState.readOnly.of(o.readOnly),
    EditorView.editable.of(editable),
    // Read-only text still takes the focus, so it can be scrolled, searched and selected from the keyboard.
    editable ? [] : EditorView.contentAttributes.of({ tabindex: '0' }),
    o.placeholder ? placeholderText(o.placeholder) : [],
  ];
  return [
    ...basic,
    editorTheme,
    syntaxHighlighting(highlightStyle),
    search({ top: true }),
    keymap.of(searchKeymap),
    foldGutter(),
    o.ariaLabel ? EditorView.contentAttributes.of({ 'aria-label': o.ariaLabel }) : [],
    o.wrap ? EditorView.lineWrapping : [],
    languageFor(o.lang),
    o.vars ? variableMarks(o.vars) : [],
    o.extensions ?? [],
  ];
}
