// The "Repository" source of the Import dialog: choose a folder, let the
// engine collect its source files, analyse them in a worker, review the
// proposed endpoints, environments and variables, and import the chosen part.
// Nothing is written to the repository; nothing reaches the workspace until
// the user imports.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ChevronDown, ChevronRight } from 'lucide-react';
import { BackendError, callBackend, pickFolder } from '../shell/bridge';
import { Button, Checkbox, EmptyState, Input, Spinner, toast } from '../shell/kit';
import { workspaceStore } from '../shell/workspace';
import type { AnalysisMessage, AnalysisRequest, RepoPlan } from '../workers/importer';
import { applyImport } from './apply';
import { errorText } from './read';
import { planToBundle } from './repoBundle';
import { scanInPages, type ScanTotals } from './repoScan';
import {
  CONFIDENCE_LABELS,
  METHOD_CHOICES,
  ROW_LIMIT,
  changeRow,
  environmentLine,
  fileNameOf,
  importedText,
  matchingRows,
  methodChoices,
  projectNameOf,
  rowLabel,
  rowsFromPlan,
  setAllIncluded,
  sourceLine,
  summaryLines,
  type ReviewRow,
  type RowChange,
} from './repoReview';
import './repoImport.css';

type PanelState =
  | { kind: 'idle' }
  | { kind: 'scanning' }
  | { kind: 'analysing'; files: number; done: number; total: number }
  | { kind: 'review'; plan: RepoPlan; rows: ReviewRow[]; folder: string }
  | { kind: 'error'; message: string };

/** Rows added to the table per task while it fills. */
const ROWS_PER_TASK = 50;

/** A count that grows from a first batch to `target` a batch per task; back to the first batch when `reset` changes. */
function useGrowingCount(target: number, reset: unknown): number {
  const [state, setState] = useState({ count: ROWS_PER_TASK, reset });
  const count = state.reset === reset ? state.count : ROWS_PER_TASK;
  useEffect(() => {
    if (state.reset !== reset) {
      setState({ count: ROWS_PER_TASK, reset });
      return;
    }
    if (count >= target) return;
    const timer = setTimeout(() => setState((s) => ({ ...s, count: s.count + ROWS_PER_TASK })), 0);
    return () => clearTimeout(timer);
  }, [count, target, reset, state.reset]);
  return Math.min(count, target);
}

export interface RepoImportPanelProps {
  /** Called after a successful import. */
  onDone: () => void;
}

export function RepoImportPanel({ onDone }: RepoImportPanelProps) {
  const [state, setState] = useState<PanelState>({ kind: 'idle' });
  const [busy, setBusy] = useState(false);
  const worker = useRef<Worker | null>(null);
  const mounted = useRef(true);

  const stopWorker = useCallback(() => {
    worker.current?.terminate();
    worker.current = null;
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      stopWorker();
    };
  }, [stopWorker]);

  /** A worker for one analysis; it starts once it has the last piece of the file list. */
  const startWorker = (folder: string): Worker => {
    stopWorker();
    const current = new Worker(new URL('../workers/importer.worker.ts', import.meta.url), { type: 'module' });
    worker.current = current;
    current.onmessage = (event: MessageEvent<AnalysisMessage>) => {
      if (worker.current !== current) return;
      const message = event.data;
      if ('progress' in message) {
        const { done, total } = message.progress;
        setState((s) => (s.kind === 'analysing' ? { ...s, done, total } : s));
        return;
      }
      stopWorker();
      if (message.ok) setState({ kind: 'review', plan: message.plan, rows: rowsFromPlan(message.plan), folder });
      else setState({ kind: 'error', message: `Analysis failed: ${message.error}` });
    };
    current.onerror = (event: ErrorEvent) => {
      if (worker.current !== current) return;
      event.preventDefault();
      stopWorker();
      setState({ kind: 'error', message: `Analysis failed: ${event.message || 'worker error'}` });
    };
    return current;
  };

  const choose = async () => {
    const folder = await pickFolder('Choose a repository folder');
    if (folder === null || !mounted.current) return;
    setState({ kind: 'scanning' });
    // The engine reads the folder a page at a time; each page goes to the
    // worker as it arrives, so no single task takes in or copies the whole list.
    const current = startWorker(folder);
    const projectName = projectNameOf(folder);
    const live = () => worker.current === current;
    let scanned: ScanTotals | null;
    try {
      scanned = await scanInPages(
        folder,
        (params) => callBackend('fs.scanRepo', params),
        (files) => current.postMessage({ files, projectName, more: true } satisfies AnalysisRequest),
        live,
      );
    } catch (err) {
      if (!live()) return;
      stopWorker();
      const message =
        err instanceof BackendError && err.code === 'no_backend'
          ? 'Repository import needs the desktop app.'
          : `Couldn't read this folder: ${errorText(err)}`;
      setState({ kind: 'error', message });
      return;
    }
    if (scanned === null || !live()) return;
    setState({ kind: 'analysing', files: scanned.files, done: 0, total: scanned.files });
    current.postMessage({ files: [], projectName } satisfies AnalysisRequest);
  };

  const cancel = () => {
    stopWorker();
    setState({ kind: 'idle' });
  };

  const importRows = async (mode: 'new' | 'merge') => {
    if (state.kind !== 'review') return;
    const endpoints = state.rows.filter((row) => row.included).map((row) => row.ep);
    setBusy(true);
    try {
      const { bundle } = planToBundle(state.plan, { endpoints });
      const target = workspaceStore.getState().projectId;
      await applyImport(bundle, { mode, ...(target ? { targetProjectId: target } : {}) });
      toast(importedText(endpoints.length, mode), 'ok');
      onDone();
    } catch (err) {
      toast(`Import failed: ${errorText(err)}`, 'error');
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  switch (state.kind) {
    case 'idle':
      return (
        <div className="imp-start">
          <p className="imp-lead">
            Pick a repository folder. Velkin reads the source files for HTTP clients, base URLs, headers and auth, then
            shows a preview you can edit before anything is imported.
          </p>
          <p className="transfer-hint">Files are read locally. Environment values are never read, and secrets are never copied.</p>
          <div>
            <Button variant="primary" onClick={() => void choose()}>
              Choose folder
            </Button>
          </div>
        </div>
      );
    case 'scanning':
    case 'analysing':
      return (
        <div className="imp-start imp-working" aria-live="polite">
          <div className="imp-working-line">
            <Spinner label={state.kind === 'scanning' ? 'Reading the folder' : 'Analysing'} />
            <span>{state.kind === 'scanning' ? 'Reading the folder…' : `Analysing ${state.files} files…`}</span>
          </div>
          {state.kind === 'analysing' ? (
            <div className="imp-progress">
              <progress value={state.done} max={Math.max(state.total, 1)} aria-label="Analysis progress" />
              <span className="imp-progress-text">
                {state.done} of {state.total}
              </span>
            </div>
          ) : null}
          <p className="transfer-hint">Nothing is sent over the network. Large repositories can take a few seconds.</p>
          {state.kind === 'analysing' ? (
            <div>
              <Button onClick={cancel}>Cancel analysis</Button>
            </div>
          ) : null}
        </div>
      );
    case 'error':
      return (
        <div className="imp-start">
          <p role="alert" className="transfer-error">
            {state.message}
          </p>
          <div>
            <Button onClick={() => setState({ kind: 'idle' })}>Try another folder</Button>
          </div>
        </div>
      );
    case 'review':
      return (
        <Review
          plan={state.plan}
          rows={state.rows}
          folder={state.folder}
          busy={busy}
          onRows={(update) => setState((s) => (s.kind === 'review' ? { ...s, rows: update(s.rows) } : s))}
          onAgain={() => setState({ kind: 'idle' })}
          onImport={(mode) => void importRows(mode)}
        />
      );
  }
}

interface ReviewProps {
  plan: RepoPlan;
  rows: ReviewRow[];
  folder: string;
  busy: boolean;
  onRows: (update: (rows: ReviewRow[]) => ReviewRow[]) => void;
  onAgain: () => void;
  onImport: (mode: 'new' | 'merge') => void;
}

function Review({ plan, rows, folder, busy, onRows, onAgain, onImport }: ReviewProps) {
  const [filter, setFilter] = useState('');
  const projectOpen = workspaceStore((s) => s.projectId !== null);
  const matching = useMemo(() => matchingRows(rows, filter), [rows, filter]);
  const shown = useGrowingCount(Math.min(matching.length, ROW_LIMIT), filter);
  const selected = rows.filter((row) => row.included).length;
  const onChange = useCallback((index: number, change: RowChange) => onRows((current) => changeRow(current, index, change)), [onRows]);

  return (
    <div className="imp-review">
      <p className="transfer-hint">Reviewed from {folder}. Nothing is written to the repository.</p>
      <dl className="imp-summary">
        {summaryLines(plan, rows).map(([label, value]) => (
          <div key={label} className="imp-summary-line">
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>

      <section className="imp-section" aria-labelledby="imp-endpoints-heading">
        <div className="imp-section-head">
          <h3 id="imp-endpoints-heading" className="transfer-heading">
            Endpoints ({selected} of {rows.length} selected)
          </h3>
          <Input
            className="imp-filter"
            value={filter}
            placeholder="Filter by path or name"
            aria-label="Filter by path or name"
            onChange={(e) => setFilter(e.currentTarget.value)}
          />
          <Button size="sm" onClick={() => onRows((current) => setAllIncluded(current, true))}>
            Select all
          </Button>
          <Button size="sm" onClick={() => onRows((current) => setAllIncluded(current, false))}>
            Clear
          </Button>
        </div>
        {rows.length === 0 ? (
          <EmptyState title="No endpoints found">
            Nothing matched a known client pattern. Check the missing-information list, or import an OpenAPI spec if the repo
            has one.
          </EmptyState>
        ) : (
          <div className="imp-table-box">
            <table className="imp-table">
              <thead>
                <tr>
                  <th scope="col">
                    <span className="imp-hidden">Include</span>
                  </th>
                  <th scope="col">Method</th>
                  <th scope="col">Path</th>
                  <th scope="col">Name</th>
                  <th scope="col">Folder</th>
                  <th scope="col">Source</th>
                  <th scope="col">Confidence</th>
                  <th scope="col">
                    <span className="imp-hidden">Evidence</span>
                  </th>
                </tr>
              </thead>
              {matching.slice(0, shown).map((index) => (
                <Row key={index} index={index} row={rows[index]!} onChange={onChange} />
              ))}
            </table>
            <datalist id="imp-methods">
              {METHOD_CHOICES.map((method) => (
                <option key={method} value={method} />
              ))}
            </datalist>
          </div>
        )}
        {matching.length > ROW_LIMIT ? (
          <p className="transfer-hint">
            Showing the first {ROW_LIMIT} of {matching.length}. Narrow the filter to see more.
          </p>
        ) : null}
      </section>

      <section className="imp-section" aria-labelledby="imp-env-heading">
        <h3 id="imp-env-heading" className="transfer-heading">
          Environments and variables
        </h3>
        <ul className="imp-envs">
          {plan.environments.map((env) => (
            <li key={`${env.name}-${env.kind}`}>{environmentLine(env)}</li>
          ))}
        </ul>
        {plan.variables.length > 0 ? (
          <ul className="imp-chips" aria-label="Variables">
            {plan.variables.map((variable) => (
              <li key={variable.key} className="imp-chip" title={variable.evidence}>
                <span className="mono">{variable.key}</span> {variable.secret ? 'secret, enter yourself' : 'empty'}
              </li>
            ))}
          </ul>
        ) : null}
      </section>

      {plan.missing.length > 0 ? (
        <section className="imp-section" aria-labelledby="imp-missing-heading">
          <h3 id="imp-missing-heading" className="transfer-heading">
            Missing information ({plan.missing.length})
          </h3>
          <ul className="imp-missing">
            {plan.missing.map((text) => (
              <li key={text}>{text}</li>
            ))}
          </ul>
        </section>
      ) : null}

      <div className="transfer-foot imp-foot">
        <Button variant="ghost" disabled={busy} onClick={onAgain}>
          Choose another folder
        </Button>
        <span className="transfer-spacer" />
        <Button disabled={busy || !projectOpen} onClick={() => onImport('merge')}>
          Add to current project
        </Button>
        <Button variant="primary" loading={busy} disabled={busy || selected === 0} onClick={() => onImport('new')}>
          Import as new project
        </Button>
      </div>
    </div>
  );
}

interface RowProps {
  index: number;
  row: ReviewRow;
  onChange: (index: number, change: RowChange) => void;
}

const Row = memo(function Row({ index, row, onChange }: RowProps) {
  const { ep } = row;
  const first = ep.sources[0];
  const label = rowLabel(ep.name);
  const Toggle = row.open ? ChevronDown : ChevronRight;
  return (
    <tbody className={row.included ? undefined : 'is-excluded'}>
      <tr>
        <td>
          <Checkbox checked={row.included} label={`Include ${label}`} onChange={(included) => onChange(index, { included })} />
        </td>
        <td>
          <Input
            mono
            className="imp-method"
            list={METHOD_CHOICES.includes(ep.method) ? 'imp-methods' : `imp-methods-${index}`}
            aria-label={`Method of ${label}`}
            value={ep.method}
            onChange={(e) => onChange(index, { ep: { method: e.currentTarget.value } })}
          />
          {METHOD_CHOICES.includes(ep.method) ? null : (
            <datalist id={`imp-methods-${index}`}>
              {methodChoices(ep.method).map((method) => (
                <option key={method} value={method} />
              ))}
            </datalist>
          )}
        </td>
        <td>
          <Input mono aria-label={`Path of ${label}`} value={ep.path} onChange={(e) => onChange(index, { ep: { path: e.currentTarget.value } })} />
        </td>
        <td>
          <Input aria-label={`Name of ${label}`} value={ep.name} onChange={(e) => onChange(index, { ep: { name: e.currentTarget.value } })} />
        </td>
        <td>
          <Input aria-label={`Folder of ${label}`} value={ep.group} onChange={(e) => onChange(index, { ep: { group: e.currentTarget.value } })} />
        </td>
        <td className="imp-source" title={first ? `${first.file}:${first.line}` : undefined}>
          {first ? `${fileNameOf(first.file)}:${first.line}` : ''}
        </td>
        <td>
          <span className={`imp-badge is-${ep.confidence}`}>{CONFIDENCE_LABELS[ep.confidence]}</span>
          {ep.sources.length > 1 ? <span className="imp-sites"> Seen at {ep.sources.length} sites</span> : null}
        </td>
        <td>
          <button
            type="button"
            className="btn btn-ghost btn-sm"
            aria-expanded={row.open}
            aria-label={`${row.open ? 'Hide' : 'Show'} evidence for ${label}`}
            onClick={() => onChange(index, { open: !row.open })}
          >
            <Toggle size={14} aria-hidden="true" />
          </button>
        </td>
      </tr>
      {row.open ? (
        <tr className="imp-evidence">
          <td colSpan={8}>
            <ul>
              {ep.sources.map((source) => (
                <li key={`${source.file}:${source.line}`}>
                  {sourceLine(source)} <code>{source.evidence}</code>
                </li>
              ))}
            </ul>
            {ep.bodyFields.length > 0 ? <p>Body fields: {ep.bodyFields.map((f) => f.key).join(', ')}</p> : null}
            {ep.query.length > 0 ? <p>Query: {ep.query.join(', ')}</p> : null}
            {ep.notes.length > 0 ? <p>{ep.notes.join('. ')}</p> : null}
          </td>
        </tr>
      ) : null}
    </tbody>
  );
});
