// The request editor and the response viewer: the URL bar and the request's
// sections, the body, GraphQL, auth, script and test editors, the collection
// and folder settings dialog, and the response with its body formatted.
export { bodyKind } from './bodyKind';
export { formatBody, formatMarkup, WORKER_THRESHOLD } from './format';
export type { BodyKind, FormatKind } from './format';
export { prettyPrint } from './prettyPrint';
export type { PrettyOptions, PrettyResult } from './prettyPrint';
export { checkJsonWithVariables, formatJsonWithVariables } from './jsonVariables';
export { AUTH_TYPES, authDefaults, authTypeLabel, inheritedAuthText } from './authTypes';
export { RequestWorkbench } from './RequestWorkbench';
export { AuthPanel } from './AuthPanel';
export { NodeSettingsDialog, openNodeSettings, closeNodeSettings } from './NodeSettingsDialog';
export { copyAsCurl, copyNodeAsCurl } from './curlCopy';
// ---- live connections, collection runner, code generation and API docs ----
export {
  clearLiveMessages,
  liveConnection,
  liveStore,
  sendLiveMessage,
  startLiveConsole,
  toggleLiveConnection,
  useLiveConnection,
} from './live/liveStore';
export { MESSAGE_CAP, STATUS_TEXT } from './live/liveRules';
export type { LiveConnection, LiveKind, LiveMessage, LiveStatus } from './live/liveRules';
export { parseRunData } from './runner/runData';
export type { RunData } from './runner/runData';
export { pipelineResultFailed } from './runner/runRules';
export type { RunExport, RunOutcome, RunRow, RunStep } from './runner/runRules';
export {
  buildRunExport,
  cancelRun,
  clearRunData,
  loadRunData,
  runnerStore,
  selectRunTarget,
  setRunOptions,
  setRunOrder,
  startRun,
  toggleRunStep,
} from './runner/runnerStore';
export { CODE_TARGETS, buildCodegenRequest, codeFor, codeTargetLabel, copyAsCode, generateCode } from './codegen/codegen';
export type { CodeTarget, CodegenBody, CodegenRequest } from './codegen/codegen';
export { authChain, authText, docsRows, effectiveDocHeaders, shownNode } from './docs/docsRules';
export type { ChainEntry, DocsRowData } from './docs/docsRules';
export { LiveConsole } from './live/LiveConsole';
export { MessageComposer } from './live/MessageComposer';
export type { MessageComposerProps } from './live/MessageComposer';
export { RunnerPage } from './runner/RunnerPage';
export { GenerateCodeDialog } from './codegen/GenerateCodeDialog';
export type { GenerateCodeDialogProps } from './codegen/GenerateCodeDialog';
export { ContainerDoc, DocsPage, DocsRow, RequestDoc } from './docs/DocsPage';
export { docsSelectionStore, selectDocsNode } from './docs/docsSelection';
