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
