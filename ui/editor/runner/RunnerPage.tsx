// The runner view: the target and its data file, the options, the requests in
// run order, and the results as each request finishes.
import { memo, useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { ArrowDown, ArrowUp, Download, Play, Square, X } from 'lucide-react';
import type { Environment } from '../../shell/documents';
import {
  Button,
  Checkbox,
  EmptyState,
  EnvDot,
  Field,
  IconButton,
  Input,
  MethodBadge,
  StatusBadge,
  Switch,
  formatMs,
} from '../../shell/kit';
import { currentEnvironment, workspaceStore } from '../../shell/workspace';
import { WindowedList } from '../windowed/WindowedList';
import { useFramedStore } from '../windowed/useFramedStore';
import {
  CONCURRENCY_RANGE,
  DELAY_RANGE,
  ITERATIONS_RANGE,
  OUTCOME_LABELS,
  clampEntry,
  environmentText,
  movedOrder,
  orderedSteps,
  runTargets,
  summarize,
  targetSteps,
  type RunRow,
  type RunStep,
} from './runRules';
import {
  cancelRun,
  chooseRunData,
  clearRunData,
  exportRunResults,
  runnerStore,
  selectRunTarget,
  setRunOptions,
  setRunOrder,
  startRun,
  toggleRunStep,
  type RunOptions,
} from './runnerStore';
import './runner.css';

const RESULT_HEIGHT = 34;

interface NumberFieldProps {
  label: string;
  value: number;
  range: readonly [number, number];
  option: 'iterations' | 'delayMs' | 'concurrency';
  disabled?: boolean;
  hint?: ReactNode;
}

/** Commits on every change, rounded and clamped; shows what was typed until it loses the focus. */
function NumberField({ label, value, range, option, disabled, hint }: NumberFieldProps) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <Field label={label} hint={hint}>
      <Input
        type="text"
        inputMode="numeric"
        className="runner-number"
        value={draft ?? String(value)}
        disabled={disabled}
        onChange={(e) => {
          const text = e.currentTarget.value;
          setDraft(text);
          const n = clampEntry(text, range);
          if (n !== null) setRunOptions({ [option]: n } as RunOptions);
        }}
        onBlur={() => setDraft(null)}
      />
    </Field>
  );
}

interface StepLineProps {
  step: RunStep;
  index: number;
  count: number;
  included: boolean;
  locked: boolean;
  onMove: (nodeId: string, delta: -1 | 1) => void;
}

const StepLine = memo(function StepLine({ step, index, count, included, locked, onMove }: StepLineProps) {
  return (
    <li className={`runner-step${included ? '' : ' is-excluded'}`}>
      <span className="runner-step-no">{index + 1}</span>
      <Checkbox checked={included} disabled={locked} label={`Include ${step.name}`} onChange={() => toggleRunStep(step.nodeId)} />
      <MethodBadge method={step.method} protocol={step.protocol} short />
      <span className="runner-step-name">{step.name}</span>
      {step.group ? <span className="runner-step-group">{step.group}</span> : null}
      <span className="runner-spacer" />
      <IconButton icon={ArrowUp} size="sm" label={`Move ${step.name} up`} disabled={locked || index === 0} onClick={() => onMove(step.nodeId, -1)} />
      <IconButton icon={ArrowDown} size="sm" label={`Move ${step.name} down`} disabled={locked || index === count - 1} onClick={() => onMove(step.nodeId, 1)} />
    </li>
  );
});

interface ResultLineProps {
  row: RunRow;
  expanded: boolean;
  onToggle: (key: string) => void;
}

const ResultLine = memo(function ResultLine({ row, expanded, onToggle }: ResultLineProps) {
  const passed = row.tests.filter((t) => t.passed).length;
  const details = row.url !== undefined || row.error !== undefined || row.tests.length > 0 || row.logs.length > 0;
  return (
    <div className={`runner-result runner-${row.outcome}`}>
      <button type="button" className="runner-result-head" aria-expanded={expanded} onClick={() => onToggle(row.key)}>
        <span className={`runner-outcome runner-outcome-${row.outcome}`}>{OUTCOME_LABELS[row.outcome]}</span>
        <MethodBadge method={row.method} protocol={row.protocol} short />
        <span className="runner-result-name">{row.name}</span>
        <span className="runner-result-iteration">#{row.iteration}</span>
        <span className="runner-spacer" />
        {row.status !== undefined ? <StatusBadge status={row.status} /> : null}
        {row.tests.length > 0 ? <span className="runner-tests">{`${passed}/${row.tests.length} tests`}</span> : null}
        {row.durationMs !== undefined ? <span className="runner-duration">{formatMs(row.durationMs)}</span> : null}
      </button>
      {expanded ? (
        <div className="runner-details">
          {!details ? <p>No details.</p> : null}
          {row.url !== undefined ? <p className="runner-url">{row.url}</p> : null}
          {row.error !== undefined ? <p className="runner-error">{row.error}</p> : null}
          {row.tests.map((t, i) => (
            <p key={`t${i}`} className={t.passed ? 'runner-pass' : 'runner-fail'}>
              <strong>{t.passed ? 'Pass' : 'Fail'}</strong> {t.name}
              {t.error ? ` — ${t.error}` : ''}
            </p>
          ))}
          {row.logs.map((l, i) => (
            <p key={`l${i}`} className="runner-log">{`${l.level}: ${l.message}`}</p>
          ))}
        </div>
      ) : null}
    </div>
  );
});

function Summary({ rows, running, durationMs }: { rows: RunRow[]; running: boolean; durationMs: number | undefined }) {
  const s = useMemo(() => summarize(rows), [rows]);
  const items: [string, string][] = [
    running ? ['Progress', `${s.finished} of ${s.total}`] : ['Total', String(s.total)],
    ['Passed', String(s.passed)],
    ['Failed', String(s.failed)],
    ['Errors', String(s.errors)],
    ['Duration', running ? 'Running' : durationMs === undefined ? '—' : formatMs(durationMs)],
  ];
  return (
    <dl className="runner-summary">
      {items.map(([term, value]) => (
        <div key={term}>
          <dt>{term}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

function EnvironmentLine({ env }: { env: Environment | undefined }) {
  return (
    <span className="runner-env">
      {env ? <EnvDot kind={env.kind} /> : null}
      {environmentText(env)}
    </span>
  );
}

/** The runner page. */
export function RunnerPage() {
  const state = useFramedStore(runnerStore);
  const nodes = workspaceStore((s) => s.nodes);
  const env = workspaceStore((s) => currentEnvironment(s));
  const running = state.status === 'running';
  const targets = useMemo(() => runTargets(nodes), [nodes]);
  const steps = useMemo(() => orderedSteps(targetSteps(nodes, state.targetId), state.order), [nodes, state.targetId, state.order]);
  const excluded = useMemo(() => new Set(state.excluded), [state.excluded]);
  const included = steps.filter((s) => !excluded.has(s.nodeId)).length;
  const target = state.targetId === null ? undefined : nodes[state.targetId];
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());

  // A new schedule starts collapsed.
  useEffect(() => setExpanded(new Set()), [state.startedAt]);

  const onMove = useCallback(
    (nodeId: string, delta: -1 | 1) => {
      const next = movedOrder(steps, nodeId, delta);
      if (next) setRunOrder(next);
    },
    [steps],
  );
  const onToggle = useCallback((key: string) => {
    setExpanded((old) => {
      const next = new Set(old);
      if (!next.delete(key)) next.add(key);
      return next;
    });
  }, []);

  const rows = state.rows;
  const durationMs = state.startedAt !== undefined && state.finishedAt !== undefined ? state.finishedAt - state.startedAt : undefined;

  return (
    <main className="runner-page" aria-label="Runner">
      <header className="runner-header">
        <h1>Runner</h1>
        {target ? <span className="runner-target-name">{target.name}</span> : null}
        <span className="runner-spacer" />
        <Button icon={Download} disabled={running || rows.length === 0} onClick={() => void exportRunResults()}>
          Export results
        </Button>
        {running ? (
          <Button variant="danger" icon={Square} onClick={cancelRun}>
            Cancel run
          </Button>
        ) : (
          <Button variant="primary" icon={Play} disabled={included === 0} onClick={() => void startRun()}>
            Run
          </Button>
        )}
      </header>

      <section className="runner-setup" aria-label="Setup">
        <Field label="Collection or folder">
          <select
            className="input runner-select"
            value={state.targetId ?? ''}
            disabled={running}
            onChange={(e) => selectRunTarget(e.currentTarget.value || null)}
          >
            <option value="" disabled>
              Choose a target
            </option>
            {targets.map((t) => (
              <option key={t.id} value={t.id}>
                {t.label}
              </option>
            ))}
          </select>
        </Field>
        <div className="field">
          <span className="field-label">Environment</span>
          <EnvironmentLine env={env} />
          <span className="field-hint">Change it from the title bar.</span>
        </div>
        <div className="field">
          <span className="field-label">Data file</span>
          {state.data ? (
            <span className="runner-data">
              <span className="runner-data-name" title={state.data.path}>
                {state.data.name}
              </span>
              <span className="runner-data-info">
                {`${state.data.rows.length} ${state.data.rows.length === 1 ? 'row' : 'rows'} · ${state.data.columns.join(', ')}`}
              </span>
              <IconButton icon={X} size="sm" label="Remove data file" disabled={running} onClick={clearRunData} />
            </span>
          ) : (
            <Button size="sm" disabled={running} onClick={() => void chooseRunData()}>
              Choose CSV or JSON…
            </Button>
          )}
          {state.dataError ? (
            <span className="field-error" role="alert">
              {state.dataError}
            </span>
          ) : null}
        </div>
      </section>

      <section className="runner-options" aria-label="Options">
        <NumberField
          label="Iterations"
          option="iterations"
          value={state.iterations}
          range={ITERATIONS_RANGE}
          disabled={running || state.data !== null}
          hint={state.data !== null ? 'Set by the data file: one iteration per row.' : undefined}
        />
        <NumberField label="Delay between requests (ms)" option="delayMs" value={state.delayMs} range={DELAY_RANGE} disabled={running} />
        <NumberField
          label="Concurrency"
          option="concurrency"
          value={state.concurrency}
          range={CONCURRENCY_RANGE}
          disabled={running}
          hint={state.concurrency > 1 ? 'Parallel requests can race when scripts write variables. Keep 1 unless the requests are independent.' : undefined}
        />
        <div className="runner-toggles">
          <span className="runner-toggle">
            <Switch checked={state.stopOnFailure} disabled={running} label="Stop on failure" onChange={(v) => setRunOptions({ stopOnFailure: v })} />
            <span aria-hidden="true">Stop on failure</span>
          </span>
          <label className="runner-toggle">
            <Checkbox checked={state.confirmOnce} disabled={running} onChange={(v) => setRunOptions({ confirmOnce: v })} />
            <span>
              Confirm once for this run
              <span className="field-hint"> Otherwise each write to a production-like environment asks first.</span>
            </span>
          </label>
        </div>
      </section>

      {state.targetId === null ? (
        <EmptyState title="Choose a collection or folder to run">
          Pick a target above, or use “Run collection” from a collection’s menu in the sidebar.
        </EmptyState>
      ) : (
        <>
          <section className="runner-steps" aria-labelledby="runner-steps-title">
            <h2 id="runner-steps-title">Requests</h2>
            {steps.length === 0 ? (
              <p className="runner-empty">No requests in this target yet. Add one in the sidebar, or pick another collection or folder.</p>
            ) : (
              <ol className="runner-step-list" aria-label="Requests in run order">
                {steps.map((step, i) => (
                  <StepLine
                    key={step.nodeId}
                    step={step}
                    index={i}
                    count={steps.length}
                    included={!excluded.has(step.nodeId)}
                    locked={running}
                    onMove={onMove}
                  />
                ))}
              </ol>
            )}
          </section>
          <section className="runner-results" aria-labelledby="runner-results-title">
            <h2 id="runner-results-title">Results</h2>
            <Summary rows={rows} running={running} durationMs={durationMs} />
            {rows.length === 0 ? (
              <p className="runner-empty">Results appear here as each request finishes.</p>
            ) : (
              <WindowedList
                className="runner-result-list"
                aria-label="Results"
                count={rows.length}
                rowHeight={RESULT_HEIGHT}
                itemKey={(i) => rows[i]!.key}
                renderItem={(i) => <ResultLine row={rows[i]!} expanded={expanded.has(rows[i]!.key)} onToggle={onToggle} />}
              />
            )}
          </section>
        </>
      )}
    </main>
  );
}
