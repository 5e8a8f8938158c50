// The small store both transfer dialogs share.
import { create } from 'zustand';

export type ImportSource = 'file' | 'paste' | 'repo';
export type ExportFormat = 'workspace' | 'postman' | 'openapi';

export interface ImportDialogState {
  open: boolean;
  source: ImportSource;
  exportProjectId: string | null;
  exportFormat: ExportFormat;
}

export const importDialogStore = create<ImportDialogState>()(() => ({
  open: false,
  source: 'file',
  exportProjectId: null,
  exportFormat: 'workspace',
}));

/** Opens the Import dialog on the source named, else on the one used last ("file" at first). */
export function openImportDialog(source?: ImportSource): void {
  importDialogStore.setState(source === undefined ? { open: true } : { open: true, source });
}

export function closeImportDialog(): void {
  importDialogStore.setState({ open: false });
}

export function openExportDialog(projectId: string, format: ExportFormat = 'workspace'): void {
  importDialogStore.setState({ exportProjectId: projectId, exportFormat: format });
}

export function closeExportDialog(): void {
  importDialogStore.setState({ exportProjectId: null });
}
