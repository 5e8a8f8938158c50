// The rows of one variable scope with hints, problems, usage and shadowing,
// judged against the other scopes as stored.
import { useMemo } from 'react';
import type { VariableRow } from '../documents';
import { GLOBAL_SECRET_OWNER } from '../documents';
import { KeyValueEditor } from '../editors';
import { describeVariable } from '../../execution/editorScope';
import { makeVariableScope, type VariableScopeInit } from '../../execution/scope';
import { currentEnvironment, currentProject, fillSecretValues, workspaceStore } from '../workspace';
import { requestTexts, shadowNote, usageKeys, usageText, variableProblems, variableUsage } from './variables';

export type OwnScope = 'global' | 'project' | 'environment';

export interface VariableRowsEditorProps {
  own: OwnScope;
  rows: VariableRow[];
  onChange: (rows: VariableRow[]) => void;
  ariaLabel: string;
}

export function VariableRowsEditor({ own, rows, onChange, ariaLabel }: VariableRowsEditorProps) {
  const globals = workspaceStore((s) => s.globals);
  const project = workspaceStore(currentProject);
  const environment = workspaceStore(currentEnvironment);
  const secrets = workspaceStore((s) => s.secrets);
  const nodes = workspaceStore((s) => s.nodes);

  const scope = useMemo(() => {
    const init: VariableScopeInit = {
      globals: fillSecretValues(globals, GLOBAL_SECRET_OWNER, secrets),
      project: project ? fillSecretValues(project.data?.variables ?? [], project.id, secrets) : [],
      environment: environment ? fillSecretValues(environment.variables ?? [], environment.id, secrets) : [],
    };
    init[own === 'global' ? 'globals' : own] = rows;
    return makeVariableScope(init);
  }, [own, rows, globals, project, environment, secrets]);
  const vars = useMemo(() => ({ has: (name: string) => scope.has(name), describe: (name: string) => describeVariable(scope, name) }), [scope]);

  const problems = useMemo(() => variableProblems(rows), [rows]);
  const texts = useMemo(() => requestTexts(nodes), [nodes]);
  const usage = useMemo(
    () =>
      usageKeys(rows).map((key) => ({
        key,
        text: usageText(variableUsage(key, texts)),
        note: shadowNote(scope, key, own),
      })),
    [rows, texts, scope, own],
  );

  return (
    <>
      <KeyValueEditor
        rows={rows}
        onChange={onChange}
        vars={vars}
        keyPlaceholder="Name"
        valuePlaceholder="Value"
        secrets
        description
        ariaLabel={ariaLabel}
      />
      {problems.length > 0 ? (
        <ul className="var-problems" aria-label="Variable problems">
          {problems.map((p) => (
            <li key={p.index}>
              Row {p.index + 1}: {p.message}
            </li>
          ))}
        </ul>
      ) : null}
      <section className="var-usage" aria-labelledby={`${ariaLabel.replace(/\W/g, '')}-usage`}>
        <h3 className="var-usage-title" id={`${ariaLabel.replace(/\W/g, '')}-usage`}>
          Variable usage
        </h3>
        {usage.length === 0 ? (
          <p className="muted">Enabled variables appear here with the requests that use them.</p>
        ) : (
          <ul className="var-usage-list">
            {usage.map((u) => (
              <li key={u.key}>
                <code className="var-usage-key">{u.key}</code>
                <span className="muted">{u.text}</span>
                {u.note ? <span className="var-usage-note">{u.note}</span> : null}
              </li>
            ))}
          </ul>
        )}
      </section>
    </>
  );
}
