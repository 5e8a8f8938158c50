// Import and export: the importers and exporters of every supported format,
// the pipeline that previews and applies imports, and the transfer dialogs.
export {
  errorText,
  isRecord,
  jsonText,
  listOf,
  makeIssueSink,
  optionalText,
  parseYaml,
  stripBom,
  textOf,
} from './read';
export type { ImportIssue, ImportSeverity, IssueSink } from './read';
export { detectImportFormat, IMPORT_FORMAT_LABELS } from './detect';
export type { ImportFormat } from './detect';
export {
  blankLiteralAuthSecrets,
  blankSecretRows,
  exportWorkspace,
  importWorkspace,
  isLiteralSecret,
  redactBundle,
  remapBundleIds,
  validateWorkspace,
} from './workspace';
export type { IdSource, WorkspaceExport, WorkspaceProject } from './workspace';
export { previewImport, UNRECOGNISED_INPUT } from './preview';
export type { ImportPreview } from './preview';
export { applyImport } from './apply';
export type { ApplyOptions } from './apply';
export { exportPostmanFiles, exportWorkspaceFile, fileStem, saveTextFile } from './files';
export { detectShell, exportCurl, importCurl, shellQuote, tokenizeBash, tokenizeCmd } from './curl';
export {
  exportPostmanCollection,
  exportPostmanEnvironment,
  importPostmanCollection,
  importPostmanEnvironment,
} from './postman';
export { importOpenApi, OpenApiImporter } from './openapiImport';
export { inferSchema, renderOpenApi, toOpenApi } from './openapiExport';
export type { ExportIssue, ExportOptions, ExportReport } from './openapiExport';
export { canonicalJson, orderedJson, orderedYaml, sortKeysDeep } from './ordered';
export { importHar } from './har';
export type { HarOptions } from './har';
export { importSeed } from './seed';
export {
  closeExportDialog,
  closeImportDialog,
  importDialogStore,
  openExportDialog,
  openImportDialog,
} from './dialogState';
export type { ExportFormat, ImportDialogState, ImportSource } from './dialogState';
export { runTransferJob } from './worker';
export { ExportDialog, ImportDialog, TransferDialogs, setRepoImportPanel } from './TransferDialogs';
export { OpenApiExportPanel } from './OpenApiExportPanel';
export { BundlePreview, CurlPreview, ImportIssueList } from './ImportPreviews';
export { RepoImportPanel } from './RepoImportPanel';
export { planToBundle, DYNAMIC_PATH_WARNING } from './repoBundle';
export type { PlanBundle, PlanToBundleOptions } from './repoBundle';
