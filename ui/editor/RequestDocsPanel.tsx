// The Docs section: the request's description, where it was imported from,
// and the examples saved from responses.
import { Trash2 } from 'lucide-react';
import type { RequestData } from '../shell/documents';
import { CodeEditor } from '../shell/editors';
import { Field, IconButton, StatusBadge } from '../shell/kit';

type Edit = (change: (doc: RequestData) => RequestData) => void;

function sourceLine(source: NonNullable<RequestData['source']>): string {
  let text = `Imported from ${source.file}`;
  if (source.line !== undefined) text += `:${source.line}`;
  if (source.confidence !== undefined) text += ` · ${source.confidence}`;
  return text;
}

export function RequestDocsPanel({ doc, edit }: { doc: RequestData; edit: Edit }) {
  const examples = doc.examples ?? [];
  return (
    <div className="docs-panel">
      <Field label="Description">
        <textarea
          className="input textarea"
          rows={5}
          value={doc.description ?? ''}
          placeholder="What this endpoint does, required permissions, notes for later…"
          onChange={(e) => {
            const description = e.currentTarget.value;
            edit(({ description: _old, ...d }) => (description === '' ? d : { ...d, description }));
          }}
        />
      </Field>
      {doc.source ? <p className="auth-note">{sourceLine(doc.source)}</p> : null}
      <h3 className="subtitle">Saved examples</h3>
      {examples.length === 0 ? (
        <p className="auth-note">Save a response as an example from the response panel.</p>
      ) : (
        examples.map((ex) => (
          <section key={ex.id} className="example" aria-label={`Example ${ex.name}`}>
            <div className="example-head">
              <StatusBadge status={ex.status} />
              <span className="example-name">{ex.name}</span>
              <IconButton
                size="sm"
                icon={Trash2}
                label="Delete example"
                onClick={() => edit((d) => ({ ...d, examples: (d.examples ?? []).filter((e) => e.id !== ex.id) }))}
              />
            </div>
            <div className="example-body">
              <CodeEditor value={ex.body} readOnly lang={/^\s*[[{]/.test(ex.body) ? 'json' : 'text'} ariaLabel={`Example ${ex.name}`} />
            </div>
          </section>
        ))
      )}
    </div>
  );
}
