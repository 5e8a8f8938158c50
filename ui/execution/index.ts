// Request execution: variable scopes and generated values, URL helpers,
// authentication along the inheritance chain, OAuth 2.0, the token flow and
// the masking of secrets in what a run shows or records.
export { buildWireRequest } from './wire';
export type {
  HeaderPair,
  ResponseTiming,
  SendAnswer,
  SendError,
  SendFn,
  WireBody,
  WireCookie,
  WirePart,
  WireRequest,
  WireResponse,
  WireRequestParts,
  WireSettings,
} from './wire';
export { DYNAMIC_NAMES, FIRST_NAMES, dynamicValue, isDynamicName } from './dynamic';
export {
  MAX_DEPTH,
  SCOPE_LABELS,
  SCOPE_ORDER,
  makeVariableScope,
  referencedVariables,
  unresolvedVariables,
} from './scope';
export type {
  Resolution,
  ScopeEntry,
  ScopeName,
  SecretValues,
  SetOptions,
  VariableChange,
  VariableExplanation,
  VariableScope,
  VariableScopeInit,
} from './scope';
export {
  encodeOnce,
  fillPathParams,
  hasScheme,
  parseQuery,
  pathParamNames,
  queryRowsFromUrl,
  safeDecode,
  serializeQuery,
  splitUrl,
  withQueryRows,
} from './url';
export type { QueryRow, UrlParts } from './url';
export {
  MASK,
  MIN_SECRET_LENGTH,
  maskAuth,
  maskBodyText,
  maskHeaderPairs,
  maskRequestData,
  maskRows,
  maskSecrets,
  maskUrl,
  maskWireRequest,
  sensitiveFieldKey,
  sensitiveHeaderName,
  sensitiveQueryKey,
} from './mask';
export { containerChain, effectiveAuth, effectiveHeadersAndAuth, mergeHeaders, requestTexts } from './chain';
export type { Container } from './chain';
export {
  DESCRIBE_VALUE_LIMIT,
  describeVariable,
  editorVariableScope,
  owningCollection,
  resolveMaskedPreview,
  serverPreview,
} from './editorScope';
export { useVariableScope } from './useVariableScope';
export type { EditorVariables } from './useVariableScope';
export { appendQueryParam, applyAuth, notSentWarning, setHeader } from './auth';
export type { AuthContext, AuthTarget } from './auth';
export {
  AuthError,
  TOKEN_MARGIN_MS,
  authorizeUrl,
  exchangeCode,
  oauth2Token,
  oauth2TokenRequest,
  pkcePair,
  storeOauth2Tokens,
  tokenVariableNames,
} from './oauth2';
export type { AuthorizeRequest, OAuth2Auth, PkcePair, TokenVariableNames } from './oauth2';
export { DEFAULT_REFRESH_STATUSES, runTokenFlow, tokenFlowApplies } from './tokenFlow';
export type { TokenFlowResponse, TokenFlowResult, TokenFlowRun } from './tokenFlow';
export { headerValue, jsonPathSegments, jsonPathText } from './jsonPath';
export type { JsonPathSegment } from './jsonPath';

// ---- scripts, checks and the send pipeline ----------------------------------
export { MAX_JOB_PASSES, SCRIPT_MEMORY_LIMIT, SCRIPT_TIMEOUT_MS, loadScriptSandbox, readScriptResults, runScript } from './sandbox';
export type {
  LogLevel,
  LogLine,
  ScriptChange,
  ScriptInfo,
  ScriptInput,
  ScriptPhase,
  ScriptRequest,
  ScriptResponse,
  ScriptResult,
  TestRecord,
} from './sandbox';
export { MAX_SCHEMA_DEPTH, MAX_SCHEMA_ERRORS, checkJsonSchema } from './jsonSchema';
export { runPhaseScripts, scriptResponse } from './phaseScripts';
export type { RunContext, RunError, RunKind, RunResult, WorkingRequest } from './run';
export { assertionName, displayValue, jsonPathLookup, readNumber, runAssertion, runAssertions, statusNotErrorTest } from './assertions';
export type { CheckOutcome, Lookup, Resolve } from './assertions';
export { applyExtractors } from './extractors';
export type { ExtractorOptions } from './extractors';
export {
  CANCELLED,
  DEFAULT_CONTENT_TYPES,
  INTROSPECTION_QUERY,
  buildRunContext,
  confirmMutation,
  contextSecrets,
  engineSend,
  pipelineServices,
  runRequest,
  secretsForMasking,
  sendWithTokenFlow,
} from './pipeline';
export type { ConfirmMutation, MutationQuestion, PassAnswer, PipelineServices, RequestPart, RunOptions, ServiceOptions } from './pipeline';
export { SWITCHED_AWAY_NOTE, mergeVariableChanges, persistVariableChanges } from './persist';
export type { RunOrigin } from './persist';
export { addHistory, historyBus, historyEntry } from './history';
export { CONFIRMATION_DECLINED, cancelTab, sendTab } from './tabSend';
export { sendForRunner } from './runnerSend';
export type { RunnerSendOptions, RunnerSendResult } from './runnerSend';
export { introspectGraphql, prepareRequest } from './prepare';
export type { GraphqlField, GraphqlRoots } from './prepare';
export { SIGN_IN_PROMPT, codeFromRedirect, getNewToken, oauthContext, signIn } from './oauthActions';
