// The OpenAPI format of the Export project dialog: choose the environment,
// the collection and YAML or JSON, read the report, save the file.
import { useEffect, useMemo, useState } from 'react';
import { CircleAlert, CircleMinus, Info } from 'lucide-react';
import { Button, Field, Segmented, Spinner, toast } from '../shell/kit';
import type { Bundle } from '../shell/documents';
import { workspaceStore } from '../shell/workspace';
import { closeExportDialog } from './dialogState';
import { fileStem, projectBundle, saveTextFile } from './files';
import type { ExportIssue, ExportReport } from './openapiExport';
import { errorText } from './read';
import { runTransferJob } from './worker';

type DocFormat = 'yaml' | 'json';

const SEVERITY: Record<ExportIssue['severity'], { label: string; Icon: typeof Info }> = {
  unsupported: { label: 'Not exported', Icon: CircleMinus },
  incomplete: { label: 'Incomplete', Icon: CircleAlert },
  info: { label: 'Note', Icon: Info },
};

function reportHead(report: ExportReport): string {
  const ops = `${report.operations} ${report.operations === 1 ? 'operation' : 'operations'}`;
  const n = report.issues.length;
  return `${ops}, ${n === 0 ? 'no notes' : `${n} ${n === 1 ? 'note' : 'notes'}`}`;
}

export function OpenApiExportPanel({ projectId }: { projectId: string }) {
  const [bundle, setBundle] = useState<Bundle | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [environmentId, setEnvironmentId] = useState<string>('');
  const [collectionId, setCollectionId] = useState<string>('');
  const [format, setFormat] = useState<DocFormat>('yaml');
  const [result, setResult] = useState<{ text: string; report: ExportReport } | null>(null);
  const [buildError, setBuildError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let live = true;
    setBundle(null);
    setLoadError(null);
    projectBundle(projectId)
      .then((b) => {
        if (!live) return;
        const state = workspaceStore.getState();
        const active = state.projectId === projectId ? state.envId : null;
        const envs = [...b.environments].sort((x, y) => x.sort - y.sort);
        setEnvironmentId(active && envs.some((e) => e.id === active) ? active : (envs[0]?.id ?? ''));
        setCollectionId('');
        setBundle(b);
      })
      .catch((err: unknown) => live && setLoadError(errorText(err)));
    return () => {
      live = false;
    };
  }, [projectId]);

  useEffect(() => {
    if (!bundle) return;
    let live = true;
    setSaved(false);
    setBuildError(null);
    const options = {
      ...(environmentId ? { environmentId } : {}),
      ...(collectionId ? { nodeIds: [collectionId] } : {}),
    };
    runTransferJob('openapi', bundle, options, format)
      .then((r) => live && setResult(r))
      .catch((err: unknown) => {
        if (!live) return;
        setResult(null);
        setBuildError(errorText(err));
      });
    return () => {
      live = false;
    };
  }, [bundle, environmentId, collectionId, format]);

  const environments = useMemo(() => (bundle ? [...bundle.environments].sort((a, b) => a.sort - b.sort) : []), [bundle]);
  const collections = useMemo(
    () => (bundle ? bundle.nodes.filter((n) => n.kind === 'collection').sort((a, b) => a.sort - b.sort) : []),
    [bundle],
  );

  if (loadError !== null) {
    return (
      <p role="alert" className="transfer-error">
        Couldn't read the project: {loadError}
      </p>
    );
  }
  if (!bundle) return <Spinner label="Loading project" />;

  const save = async () => {
    if (!result) return;
    setSaving(true);
    try {
      const name = `${fileStem(bundle.project.name) || 'api'}.openapi.${format}`;
      if (await saveTextFile(name, result.text, format)) {
        toast(`OpenAPI exported: ${result.report.operations} operations.`, 'ok');
        setSaved(true);
      }
    } catch (err) {
      toast(`Export failed: ${errorText(err)}`, 'error');
    } finally {
      setSaving(false);
    }
  };
  const notes = result?.report.issues.length ?? 0;

  return (
    <>
      <p className="transfer-hint">
        OpenAPI 3.1 document: one operation per request, response examples, and schemas inferred from them. Secrets are
        never included.
      </p>
      <Field label="Environment" hint="Fills server URLs and OAuth endpoints.">
        <select value={environmentId} onChange={(e) => setEnvironmentId(e.currentTarget.value)}>
          {environments.length === 0 ? <option value="">No environments</option> : null}
          {environments.map((env) => (
            <option key={env.id} value={env.id}>
              {env.name}
            </option>
          ))}
        </select>
      </Field>
      <Field label="Collection" hint="Whole project unless you pick one.">
        <select value={collectionId} onChange={(e) => setCollectionId(e.currentTarget.value)}>
          <option value="">Whole project</option>
          {collections.map((c) => (
            <option key={c.id} value={c.id}>
              {c.name}
            </option>
          ))}
        </select>
      </Field>
      <Segmented<DocFormat>
        label="Document format"
        value={format}
        options={[
          { value: 'yaml', label: 'YAML' },
          { value: 'json', label: 'JSON' },
        ]}
        onChange={setFormat}
      />
      {buildError !== null ? (
        <p role="alert" className="transfer-error">
          Couldn't build the OpenAPI document: {buildError}
        </p>
      ) : null}
      {result ? (
        <section className="transfer-report" aria-label="Export report">
          <p className="transfer-report-head">{reportHead(result.report)}</p>
          {result.report.issues.length > 0 ? (
            <ul>
              {result.report.issues.map((issue, i) => {
                const { label, Icon } = SEVERITY[issue.severity];
                return (
                  <li key={i} className={`is-${issue.severity}`}>
                    <Icon size={14} aria-hidden="true" />
                    <span className="transfer-report-label">{label}</span>
                    <code>{issue.operation}</code>
                    <span>{issue.message}</span>
                  </li>
                );
              })}
            </ul>
          ) : null}
        </section>
      ) : buildError === null ? (
        <Spinner label="Building the document" />
      ) : null}
      <div className="transfer-foot">
        {saved && result ? (
          <>
            <span className="transfer-saved">
              Saved {result.report.operations} operations{notes !== 0 ? `, ${notes} notes` : ''}.
            </span>
            <span className="transfer-spacer" />
            <Button variant="primary" onClick={closeExportDialog}>
              Done
            </Button>
          </>
        ) : (
          <>
            <span className="transfer-spacer" />
            <Button variant="ghost" onClick={closeExportDialog}>
              Cancel
            </Button>
            <Button variant="primary" disabled={!result} loading={saving} onClick={() => void save()}>
              Save file
            </Button>
          </>
        )}
      </div>
    </>
  );
}
