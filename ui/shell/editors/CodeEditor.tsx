import { useEffect, useMemo, useRef } from 'react';
import { Annotation, Compartment, EditorState, type Extension } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { codeExtensions, type CodeLang } from './codeSetup';
import { feedStream } from './streamFeed';
import type { TextStream } from './textStream';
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
  /**
   * The document comes from this stream instead of `value`, appended in
   * pieces so that long texts never hold the page; the editor is aria-busy
   * until the stream has ended and all of it is in.
   */
  stream?: TextStream;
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
  stream,
}: CodeEditorProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const viewRef = useRef<EditorView | null>(null);
  /** The text last taken over from `value` or reported through `onChange`: what `value` is compared with. */
  const appliedRef = useRef(stream ? '' : value);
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
        doc: appliedRef.current,
        extensions: [
          compartment.of(config),
          EditorView.updateListener.of((u) => {
            if (!u.docChanged || u.transactions.some((tr) => tr.annotation(fromProps))) return;
            const text = u.state.doc.toString();
            appliedRef.current = text;
            onChangeRef.current?.(text);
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
    if (!view || stream || value === appliedRef.current) return;
    appliedRef.current = value;
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: value }, annotations: fromProps.of(true) });
  }, [value, stream]);

  useEffect(() => {
    const view = viewRef.current;
    const host = hostRef.current;
    if (!view || !host || !stream) return;
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: '' }, annotations: fromProps.of(true) });
    return feedStream(view, stream, fromProps.of(true), (busy) => {
      if (busy) host.setAttribute('aria-busy', 'true');
      else host.removeAttribute('aria-busy');
    });
  }, [stream]);

  return <div ref={hostRef} className={['code-editor', className].filter(Boolean).join(' ')} />;
}
