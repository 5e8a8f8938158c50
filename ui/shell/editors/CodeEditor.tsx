import { useEffect, useMemo, useRef } from 'react';
import { Annotation, Compartment, EditorState, type Extension } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { codeExtensions, type CodeLang } from './codeSetup';
import type { VariableHints } from './tokens';

export interface CodeEditorProps {
  value: string;
  onChange?: (text: string) => void;
  lang?: CodeLang;
  readOnly?: boolean;
  vars?: VariableHints;
  placeholder?: string;
  lineNumbers?: boolean;
  wrap?: boolean;
  ariaLabel?: string;
  extensions?: Extension;
  className?: string;
}

/** Marks a change that takes over the `value` prop, which is no edit to report. */
const fromProps = Annotation.define<boolean>();

/** A CodeMirror editor for multi-line text and code that fills its container. */
export function CodeEditor({
  value,
  onChange,
  lang = 'text',
  readOnly = false,
  vars,
  placeholder,
  lineNumbers = true,
  wrap,
  ariaLabel,
  extensions,
  className,
}: CodeEditorProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const viewRef = useRef<EditorView | null>(null);
  const compartment = useMemo(() => new Compartment(), []);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;

  const config = useMemo(
    () => codeExtensions({ lang, readOnly, vars, placeholder, lineNumbers, wrap, ariaLabel, extensions }),
    [lang, readOnly, vars, placeholder, lineNumbers, wrap, ariaLabel, extensions],
  );

  useEffect(() => {
    const view = new EditorView({
      parent: hostRef.current!,
      state: EditorState.create({
        doc: value,
        extensions: [
          compartment.of(config),
          EditorView.updateListener.of((u) => {
            if (u.docChanged && !u.transactions.some((tr) => tr.annotation(fromProps))) onChangeRef.current?.(u.state.doc.toString());
          }),
        ],
      }),
    });
    viewRef.current = view;
    return () => {
      view.destroy();
      viewRef.current = null;
    };
    // The view is made once; later changes of value and configuration are dispatched below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    viewRef.current?.dispatch({ effects: compartment.reconfigure(config) });
  }, [compartment, config]);

  useEffect(() => {
    const view = viewRef.current;
    if (!view) return;
    const current = view.state.doc.toString();
    if (current !== value) view.dispatch({ changes: { from: 0, to: current.length, insert: value }, annotations: fromProps.of(true) });
  }, [value]);

  return <div ref={hostRef} className={['code-editor', className].filter(Boolean).join(' ')} />;
}
