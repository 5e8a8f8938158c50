// The Import dialog (file, paste, repository) and the Export project dialog,
// both shown by their small store; the app root mounts them once.
import { useState } from 'react';
import type { ComponentType } from 'react';
import { callBackend, pickFile } from '../shell/bridge';
import { Button, Dialog, EmptyState, Field, Segmented, toast } from '../shell/kit';
import { closeExportDialog, closeImportDialog, importDialogStore } from './dialogState';
import type { ExportFormat, ImportSource } from './dialogState';
import { exportPostmanFiles, exportWorkspaceFile } from './files';
import { BundlePreview, CurlPreview } from './ImportPreviews';
import { OpenApiExportPanel } from './OpenApiExportPanel';
import type { ImportPreview } from './preview';
import { errorText } from './read';
import { runTransferJob } from './worker';
import './transfer.css';

const MAX_FILE_BYTES = 52_428_800;

const SOURCES: Array<{ value: ImportSource; label: string }> = [
  { value: 'file', label: 'File' },
  { value: 'paste', label: 'Paste' },
  { value: 'repo', label: 'Repository' },
];

const PASTE_PLACEHOLDER = `curl -X POST https://api.example.com/login \\
  -H 'Content-Type: application/json' \\
  -d '{"email": "me@example.com", "password": "secret"}'`;

/** The panel of the repository source; a later part of the application provides it. */
let repoPanel: ComponentType<{ onDone: () => void }> | null = null;

export function setRepoImportPanel(panel: ComponentType<{ onDone: () => void }> | null): void {
  repoPanel = panel;
}

/** The file name of a path without its folders and its last extension. */
export function fileBaseName(path: string): string {
  const last = path.split(/[/\\]/).pop() ?? path;
  const dot = last.lastIndexOf('.');
  return dot > 0 ? last.slice(0, dot) : last;
}

export function ImportDialog() {
  const open = importDialogStore((s) => s.open);
  const source = importDialogStore((s) => s.source);
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  const [pasted, setPasted] = useState('');
  const [reading, setReading] = useState(false);

  const reset = () => {
    setPreview(null);
    setPasted('');
    setReading(false);
  };
  const close = () => {
    reset();
    closeImportDialog();
  };
  const run = async (text: string, name?: string) => {
    try {
      setPreview(await runTransferJob('preview', text, name));
    } catch (err) {
      setPreview({ kind: 'error', message: errorText(err) });
    }
  };
  const chooseFile = async () => {
    setReading(true);
    try {
      const path = await pickFile({
        title: 'Choose an API file',
        filters: [{ name: 'API files', extensions: ['json', 'yaml', 'yml', 'txt', 'sh', 'har'] }],
      });
      if (path === null) return;
      let text: string;
      try {
        text = await callBackend('fs.readText', { path, maxBytes: MAX_FILE_BYTES });
      } catch (err) {
        setPreview({ kind: 'error', message: `Couldn't read that file: ${errorText(err)}` });
        return;
      }
      await run(text, fileBaseName(path));
    } finally {
      setReading(false);
    }
  };
  const back = () => setPreview(null);
  const RepoPanel = repoPanel;

  let body;
  if (source === 'repo') {
    body = RepoPanel ? (
      <RepoPanel onDone={close} />
    ) : (
      <EmptyState title="Repository import">Scanning a repository is not available in this build.</EmptyState>
    );
  } else if (preview?.kind === 'error') {
    body = (
      <>
        <p role="alert" className="transfer-error">
          {preview.message}
        </p>
        <div className="transfer-foot">
          <Button variant="ghost" onClick={back}>
            Back
          </Button>
        </div>
      </>
    );
  } else if (preview?.kind === 'curl') {
    body = <CurlPreview request={preview.request} warnings={preview.warnings} onBack={back} onDone={close} />;
  } else if (preview?.kind === 'bundle') {
    body = (
      <BundlePreview label={preview.label} bundles={preview.bundles} warnings={preview.warnings} onBack={back} onDone={close} />
    );
  } else if (source === 'file') {
    body = (
      <>
        <p className="transfer-hint">
          The format is detected automatically: Velkin workspace or seed, Postman collection or environment, OpenAPI 3 or
          Swagger 2 (JSON or YAML), or HAR.
        </p>
        <div>
          <Button variant="primary" loading={reading} onClick={() => void chooseFile()}>
            Choose file
          </Button>
        </div>
      </>
    );
  } else {
    body = (
      <>
        <Field label="Paste JSON, YAML or a cURL command">
          <textarea
            className="transfer-paste mono"
            spellCheck={false}
            value={pasted}
            placeholder={PASTE_PLACEHOLDER}
            onChange={(e) => setPasted(e.currentTarget.value)}
          />
        </Field>
        <div>
          <Button
            variant="primary"
            disabled={pasted.trim() === ''}
            loading={reading}
            onClick={() => {
              setReading(true);
              void run(pasted).finally(() => setReading(false));
            }}
          >
            Preview
          </Button>
        </div>
      </>
    );
  }

  return (
    <Dialog
      open={open}
      onOpenChange={(o) => {
        if (!o) close();
      }}
      title="Import"
      className="transfer-dialog"
      description="Bring in a Velkin workspace, Postman, OpenAPI or HAR file, cURL command, or an existing repository."
      width={source === 'repo' ? 920 : 580}
    >
      <Segmented<ImportSource>
        label="Import source"
        value={source}
        options={SOURCES}
        onChange={(value) => {
          reset();
          importDialogStore.setState({ source: value });
        }}
      />
      {body}
    </Dialog>
  );
}

const FORMATS: Array<{ value: ExportFormat; label: string; hint: string }> = [
  { value: 'workspace', label: 'Velkin workspace', hint: 'One file for the whole project. Secret values are blank.' },
  { value: 'postman', label: 'Postman collection v2.1', hint: 'One file per collection. Secrets are blank.' },
  { value: 'openapi', label: 'OpenAPI 3.1', hint: 'One API description for the project. Secrets are never included.' },
];

function FileExportPanel({ projectId, format }: { projectId: string; format: 'workspace' | 'postman' }) {
  const [busy, setBusy] = useState(false);
  const hint = FORMATS.find((f) => f.value === format)!.hint;
  const run = async () => {
    setBusy(true);
    try {
      if (format === 'workspace') {
        if (await exportWorkspaceFile(projectId)) toast('Workspace exported.', 'ok');
      } else {
        const { saved, warnings } = await exportPostmanFiles(projectId);
        const notes = warnings > 0 ? `; ${warnings} notes in the export` : '';
        toast(`Exported ${saved} collection(s) to Postman${notes}.`, saved > 0 ? 'ok' : 'info');
      }
      closeExportDialog();
    } catch (err) {
      toast(`Export failed: ${errorText(err)}`, 'error');
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <p className="transfer-hint">{hint}</p>
      <div className="transfer-foot">
        <span className="transfer-spacer" />
        <Button variant="ghost" onClick={closeExportDialog}>
          Cancel
        </Button>
        <Button variant="primary" loading={busy} onClick={() => void run()}>
          Export
        </Button>
      </div>
    </>
  );
}

export function ExportDialog() {
  const projectId = importDialogStore((s) => s.exportProjectId);
  const format = importDialogStore((s) => s.exportFormat);
  return (
    <Dialog
      open={projectId !== null}
      onOpenChange={(o) => {
        if (!o) closeExportDialog();
      }}
      title="Export project"
      className="transfer-dialog"
      width={format === 'openapi' ? 560 : 480}
    >
      <Segmented<ExportFormat>
        label="Export format"
        value={format}
        options={FORMATS.map(({ value, label }) => ({ value, label }))}
        onChange={(value) => importDialogStore.setState({ exportFormat: value })}
      />
      {projectId === null ? null : format === 'openapi' ? (
        <OpenApiExportPanel projectId={projectId} />
      ) : (
        <FileExportPanel key={format} projectId={projectId} format={format} />
      )}
    </Dialog>
  );
}

/** Both transfer dialogs; mounted once by the app root. */
export function TransferDialogs() {
  return (
    <>
      <ImportDialog />
      <ExportDialog />
    </>
  );
}
