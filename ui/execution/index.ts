// Request execution: variable scopes and generated values, URL helpers,
// authentication along the inheritance chain, OAuth 2.0, the token flow and
// the masking of secrets in what a run shows or records.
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
