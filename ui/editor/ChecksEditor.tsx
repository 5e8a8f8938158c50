// The Tests section: assertions checked after each send, and extractors that
// save values from the response into variables.
import { Lock, LockOpen, Trash2 } from 'lucide-react';
import type { Assertion, AssertionKind, Extractor, RequestData } from '../shell/documents';
import { CodeEditor, VariableInput, type VariableHints } from '../shell/editors';
import { Button, Checkbox, IconButton, Input } from '../shell/kit';
import {
  ASSERTION_GROUPS,
  EXTRACTOR_SCOPES,
  EXTRACTOR_SOURCES,
  HEADER_OPS,
  JSON_LENGTH_OPS,
  JSON_VALUE_OPS,
  STATUS_OPS,
  addAssertion,
  addExtractor,
  changeAssertionKind,
  valuePlaceholder,
  withAssertions,
  withExtractors,
} from './checkRules';

type Edit = (change: (doc: RequestData) => RequestData) => void;

function Select<T extends string>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: readonly { value: T; label: string }[];
  onChange: (value: T) => void;
}) {
  return (
    <select className="select" aria-label={label} value={value} onChange={(e) => onChange(e.currentTarget.value as T)}>
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

function Fixed({ children }: { children?: string }) {
  return <span className="check-fixed">{children ?? ''}</span>;
}

function PathInput({ value, placeholder, label, onChange }: { value: string; placeholder: string; label: string; onChange: (v: string) => void }) {
  return <Input mono value={value} placeholder={placeholder} aria-label={label} onChange={(e) => onChange(e.currentTarget.value)} />;
}

function Expected({ value, placeholder, vars, onChange }: { value: string; placeholder: string; vars: VariableHints; onChange: (v: string) => void }) {
  return <VariableInput value={value} vars={vars} placeholder={placeholder} aria-label="Expected value" onChange={onChange} />;
}

/** The three cells of an assertion row, by kind. */
function cells(a: Assertion, vars: VariableHints, set: (patch: Partial<Assertion>) => void) {
  const expected = <Expected value={'value' in a ? a.value : ''} placeholder={valuePlaceholder(a)} vars={vars} onChange={(value) => set({ value })} />;
  switch (a.kind) {
    case 'status':
      return [<Fixed />, <Select label="Operator" value={a.op} options={STATUS_OPS} onChange={(op) => set({ op })} />, expected];
    case 'responseTime':
      return [<Fixed />, <Fixed>below (ms)</Fixed>, expected];
    case 'bodyContains':
      return [<Fixed />, <Fixed>contains</Fixed>, expected];
    case 'jsonSchema':
      return [<Fixed>whole body</Fixed>, <Fixed>matches schema</Fixed>, <Fixed>schema below</Fixed>];
    case 'jsonExists':
      return [
        <PathInput label="JSON path" value={a.path} placeholder="data.id" onChange={(path) => set({ path })} />,
        <Select
          label="Operator"
          value={a.exists ? 'true' : 'false'}
          options={[
            { value: 'true', label: 'exists' },
            { value: 'false', label: 'does not exist' },
          ]}
          onChange={(v) => set({ exists: v === 'true' })}
        />,
        <Fixed />,
      ];
    case 'jsonValue':
      return [
        <PathInput label="JSON path" value={a.path} placeholder="data.id" onChange={(path) => set({ path })} />,
        <Select label="Operator" value={a.op} options={JSON_VALUE_OPS} onChange={(op) => set({ op })} />,
        expected,
      ];
    case 'jsonLength':
      return [
        <PathInput label="JSON path" value={a.path} placeholder="data.items" onChange={(path) => set({ path })} />,
        <Select label="Operator" value={a.op} options={JSON_LENGTH_OPS} onChange={(op) => set({ op })} />,
        expected,
      ];
    case 'header':
      return [
        <PathInput label="Header name" value={a.name} placeholder="Content-Type" onChange={(name) => set({ name })} />,
        <Select label="Operator" value={a.op} options={HEADER_OPS} onChange={(op) => set({ op })} />,
        a.op === 'exists' ? <Fixed /> : expected,
      ];
  }
}

function AssertionRow({ a, vars, onChange, onRemove }: { a: Assertion; vars: VariableHints; onChange: (a: Assertion) => void; onRemove: () => void }) {
  const set = (patch: Partial<Assertion>) => onChange({ ...a, ...patch } as Assertion);
  return (
    <div role="row" className={['check-row', !a.enabled && 'is-off'].filter(Boolean).join(' ')}>
      <div role="cell">
        <Checkbox label="Enabled" checked={a.enabled} onChange={(enabled) => set({ enabled })} />
      </div>
      <div role="cell">
        <select className="select" aria-label="Assertion" value={a.kind} onChange={(e) => onChange(changeAssertionKind(a, e.currentTarget.value as AssertionKind))}>
          {ASSERTION_GROUPS.map((g) => (
            <optgroup key={g.label} label={g.label}>
              {g.kinds.map((k) => (
                <option key={k.kind} value={k.kind}>
                  {k.label}
                </option>
              ))}
            </optgroup>
          ))}
        </select>
      </div>
      {cells(a, vars, set).map((cell, i) => (
        <div role="cell" key={i}>
          {cell}
        </div>
      ))}
      <div role="cell">
        <IconButton size="sm" icon={Trash2} label="Remove" onClick={onRemove} />
      </div>
      {a.kind === 'jsonSchema' ? (
        <div role="cell" className="check-schema">
          <CodeEditor value={a.schema} lang="json" ariaLabel="JSON schema" onChange={(schema) => set({ schema })} />
        </div>
      ) : null}
    </div>
  );
}

function ExtractorRow({ x, onChange, onRemove }: { x: Extractor; onChange: (x: Extractor) => void; onRemove: () => void }) {
  const set = (patch: Partial<Extractor>) => onChange({ ...x, ...patch });
  const source = EXTRACTOR_SOURCES.find((s) => s.value === x.source) ?? EXTRACTOR_SOURCES[0];
  return (
    <div role="row" className={['check-row', 'extract-row', !x.enabled && 'is-off'].filter(Boolean).join(' ')}>
      <div role="cell">
        <Checkbox label="Enabled" checked={x.enabled} onChange={(enabled) => set({ enabled })} />
      </div>
      <div role="cell">
        <Select label="Source" value={x.source} options={EXTRACTOR_SOURCES} onChange={(s) => set({ source: s })} />
      </div>
      <div role="cell">
        {x.source === 'status' ? (
          <Fixed>response status</Fixed>
        ) : (
          <PathInput label="Path or name" value={x.path} placeholder={source.placeholder} onChange={(path) => set({ path })} />
        )}
      </div>
      <div role="cell">
        <Input mono value={x.variable} placeholder="token" aria-label="Variable name" onChange={(e) => set({ variable: e.currentTarget.value })} />
      </div>
      <div role="cell">
        <Select label="Scope" value={x.scope} options={EXTRACTOR_SCOPES} onChange={(scope) => set({ scope })} />
      </div>
      <div role="cell" className="check-actions">
        <IconButton
          size="sm"
          icon={x.secret ? Lock : LockOpen}
          active={x.secret === true}
          label={x.secret ? 'Secret — stored encrypted, masked, never exported' : 'Mark as secret'}
          onClick={() => set({ secret: !x.secret })}
        />
        <IconButton size="sm" icon={Trash2} label="Remove" onClick={onRemove} />
      </div>
    </div>
  );
}

export function ChecksEditor({ doc, vars, edit }: { doc: RequestData; vars: VariableHints; edit: Edit }) {
  const assertions = doc.assertions ?? [];
  const extractors = doc.extractors ?? [];
  const setAssertions = (change: (list: Assertion[]) => Assertion[]) => edit((d) => withAssertions(d, change(d.assertions ?? [])));
  const setExtractors = (change: (list: Extractor[]) => Extractor[]) => edit((d) => withExtractors(d, change(d.extractors ?? [])));
  return (
    <div className="checks">
      <section aria-label="Assertions">
        <div className="checks-head">
          <h3 className="subtitle">Assertions</h3>
          <Button size="sm" onClick={() => edit(addAssertion)}>
            Add assertion
          </Button>
        </div>
        {assertions.length === 0 ? (
          <p className="auth-note">Checked after each send, and reported in the response Tests tab and the runner.</p>
        ) : (
          <div role="table" aria-label="Assertions" className="checks-table">
            {assertions.map((a) => (
              <AssertionRow
                key={a.id}
                a={a}
                vars={vars}
                onChange={(next) => setAssertions((list) => list.map((x) => (x.id === a.id ? next : x)))}
                onRemove={() => setAssertions((list) => list.filter((x) => x.id !== a.id))}
              />
            ))}
          </div>
        )}
      </section>
      <section aria-label="Extract variables">
        <div className="checks-head">
          <h3 className="subtitle">Extract variables</h3>
          <Button size="sm" onClick={() => edit(addExtractor)}>
            Add extractor
          </Button>
        </div>
        {extractors.length === 0 ? (
          <p className="auth-note">Save a value from the response (a token, an id) into a variable for later requests. Extractors run before assertions.</p>
        ) : (
          <div role="table" aria-label="Extract variables" className="checks-table">
            {extractors.map((x) => (
              <ExtractorRow
                key={x.id}
                x={x}
                onChange={(next) => setExtractors((list) => list.map((y) => (y.id === x.id ? next : y)))}
                onRemove={() => setExtractors((list) => list.filter((y) => y.id !== x.id))}
              />
            ))}
          </div>
        )}
      </section>
    </div>
  );
}
