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
