// The Body section: the body type, then the editor of that type. A GraphQL
// request gets the GraphQL editor instead.
import { useMemo } from 'react';
import { ArrowLeftRight, Trash2 } from 'lucide-react';
import type { BodyMode, MultipartRow, RequestBody, RequestData } from '../shell/documents';
import { pickFile } from '../shell/bridge';
import { CodeEditor, KeyValueEditor, VariableInput, type VariableHints } from '../shell/editors';
import { Button, Checkbox, EmptyState, IconButton, Input, Segmented, toast } from '../shell/kit';
import { baseName, newFilePart, newTextPart, switchPartKind } from './bodyRules';
import { errorMessage } from './format';
import { GraphqlEditor } from './GraphqlEditor';
import { checkJsonWithVariables, formatJsonWithVariables } from './jsonVariables';

type Edit = (change: (doc: RequestData) => RequestData) => void;
type ChosenMode = Exclude<BodyMode, 'graphql'>;

const BODY_TYPES: { value: ChosenMode; label: string }[] = [
  { value: 'none', label: 'None' },
  { value: 'json', label: 'JSON' },
  { value: 'text', label: 'Text' },
  { value: 'xml', label: 'XML' },
  { value: 'form', label: 'Form' },
  { value: 'multipart', label: 'Multipart' },
  { value: 'binary', label: 'File' },
];

const JSON_PLACEHOLDER = '{\n  "key": "{{value}}"\n}';

function editBody(edit: Edit, change: (body: RequestBody) => RequestBody) {
  edit((d) => ({ ...d, body: change(d.body) }));
}

async function chooseFile(): Promise<string | null> {
  try {
    return await pickFile({ title: 'Choose a file' });
  } catch (err) {
    toast(`Couldn't open the file chooser — ${errorMessage(err)}`, 'error');
    return null;
  }
}

/** "Valid JSON" or the parser's message, and Format, which needs valid JSON. */
function JsonTools({ text, edit }: { text: string; edit: Edit }) {
  const problem = useMemo(() => checkJsonWithVariables(text), [text]);
  const blank = text.trim() === '';
  return (
    <>
      <span role="status" className={problem === null ? 'json-ok' : 'json-bad'}>
        {blank ? '' : problem === null ? 'Valid JSON' : `Invalid JSON: ${problem}`}
      </span>
      <Button
        size="sm"
        variant="ghost"
        disabled={problem !== null || blank}
        onClick={() => editBody(edit, (b) => ({ ...b, raw: formatJsonWithVariables(b.raw ?? '') }))}
      >
        Format
      </Button>
    </>
  );
}

function MultipartTable({ parts, vars, onChange }: { parts: MultipartRow[]; vars: VariableHints; onChange: (parts: MultipartRow[]) => void }) {
  const set = (index: number, patch: Partial<MultipartRow>) => onChange(parts.map((p, i) => (i === index ? { ...p, ...patch } : p)));
  return (
    <div className="multipart">
      <div role="table" aria-label="Multipart fields" className="multipart-table">
        {parts.map((part, i) => (
          <div role="row" key={part.id} className={['multipart-row', !part.enabled && 'is-off'].filter(Boolean).join(' ')}>
            <div role="cell">
              <Checkbox label="Enabled" checked={part.enabled} onChange={(enabled) => set(i, { enabled })} />
            </div>
            <div role="cell">
              <Input mono value={part.key} placeholder="Field" aria-label="Field name" onChange={(e) => set(i, { key: e.currentTarget.value })} />
            </div>
            <div role="cell" className="multipart-value">
              {part.kind === 'file' ? (
                <Button
                  size="sm"
                  title={part.value}
                  onClick={async () => {
                    const path = await chooseFile();
                    if (path !== null) set(i, { value: path, kind: 'file' });
                  }}
                >
                  {part.value === '' ? 'Choose file…' : baseName(part.value)}
                </Button>
              ) : (
                <VariableInput value={part.value} vars={vars} placeholder="Value" aria-label="Value" onChange={(value) => set(i, { value })} />
              )}
            </div>
            <div role="cell">
              <Input
                mono
                value={part.contentType ?? ''}
                placeholder="Content-Type (auto)"
                aria-label="Content type"
                onChange={(e) => {
                  const contentType = e.currentTarget.value;
                  onChange(
                    parts.map((p, j) => {
                      if (j !== i) return p;
                      const { contentType: _old, ...rest } = p;
                      return contentType === '' ? rest : { ...rest, contentType };
                    }),
                  );
                }}
              />
            </div>
            <div role="cell" className="multipart-actions">
              <IconButton
                size="sm"
                icon={ArrowLeftRight}
                label={part.kind === 'file' ? 'Switch to text' : 'Switch to file'}
                onClick={() => onChange(parts.map((p, j) => (j === i ? switchPartKind(p) : p)))}
              />
              <IconButton size="sm" icon={Trash2} label="Remove" onClick={() => onChange(parts.filter((_, j) => j !== i))} />
            </div>
          </div>
        ))}
      </div>
      <div className="row-actions">
        <Button size="sm" onClick={() => onChange([...parts, newTextPart()])}>
          Add text field
        </Button>
        <Button size="sm" onClick={() => onChange([...parts, newFilePart()])}>
          Add file
        </Button>
      </div>
    </div>
  );
}

export function BodyEditor({ doc, vars, edit }: { doc: RequestData; vars: VariableHints; edit: Edit }) {
  if (doc.protocol === 'graphql') return <GraphqlEditor doc={doc} vars={vars} edit={edit} />;
  const body = doc.body;
  const shownMode: ChosenMode = body.mode === 'graphql' ? 'json' : body.mode;
  const raw = body.raw ?? '';
  let editor;
  if (body.mode === 'graphql') editor = null;
  else if (body.mode === 'none') {
    editor = <EmptyState title="This request has no body">Choose a body type above to send JSON, form data or a file.</EmptyState>;
  } else if (body.mode === 'json' || body.mode === 'text' || body.mode === 'xml') {
    editor = (
      <div className="body-code">
        <CodeEditor
          value={raw}
          onChange={(text) => editBody(edit, (b) => ({ ...b, raw: text }))}
          lang={body.mode === 'text' ? 'text' : body.mode}
          vars={vars}
          ariaLabel="Request body"
          placeholder={body.mode === 'json' ? JSON_PLACEHOLDER : undefined}
        />
      </div>
    );
  } else if (body.mode === 'form') {
    editor = (
      <KeyValueEditor
        ariaLabel="Form fields"
        description
        rows={body.form ?? []}
        vars={vars}
        onChange={(form) => editBody(edit, (b) => ({ ...b, form }))}
      />
    );
  } else if (body.mode === 'multipart') {
    editor = <MultipartTable parts={body.multipart ?? []} vars={vars} onChange={(multipart) => editBody(edit, (b) => ({ ...b, multipart }))} />;
  } else {
    editor = (
      <div className="body-file">
        <p className="auth-note">Sends the file's bytes as the request body. Set Content-Type in Headers if the server needs it.</p>
        <div className="body-file-row">
          <Button
            onClick={async () => {
              const path = await chooseFile();
              if (path !== null) editBody(edit, (b) => ({ ...b, binaryPath: path }));
            }}
          >
            Choose file…
          </Button>
          <span className="mono">{body.binaryPath ? body.binaryPath : 'No file selected'}</span>
        </div>
      </div>
    );
  }
  return (
    <div className="body-editor">
      <div className="body-head">
        <Segmented label="Body type" value={shownMode} options={BODY_TYPES} onChange={(mode) => editBody(edit, (b) => ({ ...b, mode }))} />
        {body.mode === 'json' ? <JsonTools text={raw} edit={edit} /> : null}
      </div>
      {editor}
    </div>
  );
}
