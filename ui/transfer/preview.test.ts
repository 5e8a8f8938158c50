import { describe, expect, it } from 'vitest';
import { previewImport, UNRECOGNISED_INPUT } from './preview';
import { closeImportDialog, importDialogStore, openExportDialog, openImportDialog, closeExportDialog } from './dialogState';
import { runTransferJob } from './worker';

describe('previewImport', () => {
  it('turns every failure into an error preview with the format named', () => {
    const cases: Array<[string, string]> = [
      ['hello', UNRECOGNISED_INPUT],
      ['{"info":{"schema":"https://schema.getpostman.com/x"},"item":{}}', "Couldn't read this postman collection: Not a Postman collection: expected info and item"],
      ['{"format":"velkin-workspace","version":2}', "Couldn't read this velkin workspace: Unsupported Velkin workspace version: 2"],
      ['{"format":"velkin-seed","version":"1"}', "Couldn't read this velkin seed: Unsupported velkin-seed version: 1"],
      ['{"openapi":"2.9"}', 'Couldn\'t read this openapi: OpenAPI import: unsupported version "2.9"'],
      ['openapi: 3.0.0\npaths: [', "Couldn't read this openapi: OpenAPI import: not valid JSON or YAML ("],
      ['curl -v', "Couldn't read this curl command: No URL found in cURL command"],
    ];
    for (const [text, message] of cases) {
      const preview = previewImport(text);
      expect(preview.kind, text).toBe('error');
      expect((preview as { message: string }).message.startsWith(message), text).toBe(true);
    }
  });

  it('previews each format, a BOM-prefixed file included', () => {
    const env = previewImport('\ufeff{"name":"Staging","values":[{"key":"a","value":"1"}]}', undefined, (() => { let n = 0; return () => `n${++n}`; })());
    expect(env).toMatchObject({ kind: 'bundle', format: 'postman-environment', label: 'Postman environment' });
    const bundle = (env as { bundles: Array<{ project: { id: string; name: string }; environments: Array<{ projectId: string }>; nodes: unknown[] }> }).bundles[0]!;
    expect([bundle.project.name, bundle.environments[0]!.projectId, bundle.project.id, bundle.nodes]).toEqual(['Staging', 'n1', 'n1', []]);
    const har = previewImport('{"log":{"pages":[{"title":"T"}],"entries":[]}}', 'capture');
    expect(har).toMatchObject({ kind: 'bundle', format: 'har', label: 'HAR archive', bundles: [{ project: { name: 'capture' } }] });
    expect(previewImport('curl https://x.test')).toMatchObject({ kind: 'curl', request: { url: 'https://x.test' } });
    expect(previewImport('{"format":"velkin-workspace","version":1,"projects":[]}')).toMatchObject({ kind: 'bundle', bundles: [] });
  });

  it('runs on the page where no worker can be made', async () => {
    await expect(runTransferJob('preview', 'curl https://x.test')).resolves.toMatchObject({ kind: 'curl' });
    await expect(runTransferJob('openapi', { project: { id: 'p', name: 'P', sort: 0, data: {} }, environments: [], nodes: [] } as never, { environmentId: 'x' }, 'json')).rejects.toThrow('toOpenApi: environment "x" not found');
  });
});

describe('dialog state', () => {
  it('reopens the import dialog on the last source and keeps the export target apart', () => {
    openImportDialog('paste');
    closeImportDialog();
    openImportDialog();
    expect(importDialogStore.getState()).toMatchObject({ open: true, source: 'paste', exportProjectId: null });
    openExportDialog('p1', 'openapi');
    expect(importDialogStore.getState()).toMatchObject({ exportProjectId: 'p1', exportFormat: 'openapi' });
    closeExportDialog();
    openExportDialog('p2');
    expect(importDialogStore.getState()).toMatchObject({ exportProjectId: 'p2', exportFormat: 'workspace', open: true });
  });
});
