// The workspace documents the engine stores whole (projects, environments,
// nodes, history entries), the secret entries and the values of the
// key-value rows, with the factories that make new ones.

/** The one row shape of every key/value list. */
export interface VariableRow {
  id?: string;
  key: string;
  /** May hold `{{name}}` references; "" when stored for a secret row. */
  value: string;
  /** A row takes part only when enabled and its key is not empty. */
  enabled: boolean;
  /** Variable rows only: the value is stored encrypted and masked. */
  secret?: boolean;
  description?: string;
}

export interface Scripts {
  pre: string;
  post: string;
}

export type EnvironmentKind = 'local' | 'development' | 'staging' | 'production' | 'other';

export const ENVIRONMENT_KIND_LABELS: Record<EnvironmentKind, string> = {
  local: 'Local',
  development: 'Development',
  staging: 'Staging',
  production: 'Production',
  other: 'Other',
};

export interface ProjectSettings {
  /** Milliseconds; 0 means no limit. */
  defaultTimeoutMs: number;
  followRedirects: boolean;
  maxRedirects: number;
  verifyTls: boolean;
  /** Kinds of the active environment under which changing methods ask first. */
  confirmMutationsIn: EnvironmentKind[];
  historyRetentionDays: number;
  caCertPath?: string;
  proxyUrl?: string;
  syncDir?: string;
  changeKey?: string;
}

export interface TokenFlowExtract {
  from: 'body' | 'header';
  /** A JSON path into the body, or a header name. */
  path: string;
  /** The variable that receives the value. */
  to: string;
}

export interface TokenFlow {
  enabled: boolean;
  loginRequestId?: string;
  refreshRequestId?: string;
  extract: TokenFlowExtract[];
  refreshOnStatus: number[];
}

export type AuthType = 'inherit' | 'none' | 'bearer' | 'apikey' | 'basic' | 'oauth2' | 'headers' | 'cookie';

export type OAuth2GrantType = 'client_credentials' | 'password' | 'authorization_code' | 'refresh_token';

export type AuthConfig =
  | { type: 'inherit' }
  | { type: 'none' }
  | { type: 'bearer'; token: string; prefix?: string }
  | { type: 'apikey'; key: string; value: string; in: 'header' | 'query' }
  | { type: 'basic'; username: string; password: string }
  | {
      type: 'oauth2';
      grantType: OAuth2GrantType;
      tokenUrl: string;
      clientId: string;
      clientSecret: string;
      clientAuth: 'body' | 'basic';
      tokenVar: string;
      headerPrefix: string;
      authUrl?: string;
      redirectUri?: string;
      usePkce?: boolean;
      username?: string;
      password?: string;
      scope?: string;
      audience?: string;
    }
  | { type: 'headers'; headers: VariableRow[] }
  | { type: 'cookie'; cookies: VariableRow[] };

export interface ProjectData {
  variables: VariableRow[];
  auth: AuthConfig;
  headers: VariableRow[];
  scripts: Scripts;
  settings: ProjectSettings;
  description?: string;
  /** A CSS colour value. */
  color?: string;
  tokenFlow?: TokenFlow;
  notes?: string;
  sourceRepos?: string[];
}

export interface Project {
  id: string;
  name: string;
  sort: number;
  data: ProjectData;
  createdAt?: string;
  updatedAt?: string;
}

export interface Environment {
  id: string;
  projectId: string;
  name: string;
  kind: EnvironmentKind;
  color?: string;
  sort: number;
  variables: VariableRow[];
}

export interface CollectionData {
  variables: VariableRow[];
  auth: AuthConfig;
  headers: VariableRow[];
  scripts: Scripts;
  description?: string;
}

export interface FolderData {
  auth: AuthConfig;
  headers: VariableRow[];
  scripts: Scripts;
  description?: string;
}

export type RequestProtocol = 'http' | 'graphql' | 'ws' | 'sse';

export type BodyMode = 'none' | 'json' | 'text' | 'xml' | 'form' | 'multipart' | 'binary' | 'graphql';

export interface MultipartRow {
  id: string;
  key: string;
  /** The text, or the file path when `kind` is "file". */
  value: string;
  kind: 'text' | 'file';
  enabled: boolean;
  contentType?: string;
}

export interface GraphqlBody {
  query: string;
  /** A JSON object as text; may be empty. */
  variables: string;
  operationName?: string;
}

export interface RequestBody {
  mode: BodyMode;
  raw?: string;
  form?: VariableRow[];
  multipart?: MultipartRow[];
  binaryPath?: string;
  graphql?: GraphqlBody;
}

/** Per-request overrides; an absent field means the project setting. */
export interface RequestSettings {
  timeoutMs?: number;
  followRedirects?: boolean;
  maxRedirects?: number;
  verifyTls?: boolean;
  sendCookies?: boolean;
  storeCookies?: boolean;
}

interface AssertionBase {
  id: string;
  enabled: boolean;
}

export type Assertion =
  | (AssertionBase & { kind: 'status'; op: 'equals' | 'notEquals' | 'range' | 'oneOf'; value: string })
  | (AssertionBase & { kind: 'responseTime'; value: string })
  | (AssertionBase & { kind: 'jsonExists'; path: string; exists: boolean })
  | (AssertionBase & {
      kind: 'jsonValue';
      path: string;
      op: 'equals' | 'notEquals' | 'contains' | 'matches' | 'greaterThan' | 'lessThan';
      value: string;
    })
  | (AssertionBase & { kind: 'jsonLength'; path: string; op: 'equals' | 'atLeast' | 'atMost'; value: string })
  | (AssertionBase & { kind: 'header'; name: string; op: 'exists' | 'equals' | 'contains'; value: string })
  | (AssertionBase & { kind: 'bodyContains'; value: string })
  | (AssertionBase & { kind: 'jsonSchema'; schema: string });

export type AssertionKind = Assertion['kind'];

export interface Extractor {
  id: string;
  enabled: boolean;
  source: 'body' | 'header' | 'cookie' | 'status';
  /** A JSON path, header name or cookie name. */
  path: string;
  variable: string;
  scope: 'runtime' | 'environment' | 'collection' | 'global';
  secret?: boolean;
}

export interface SavedExample {
  id: string;
  name: string;
  status: number;
  headers: VariableRow[];
  body: string;
}

export interface SavedWsMessage {
  id: string;
  name: string;
  body: string;
}

export interface RequestSource {
  file: string;
  line?: number;
  confidence?: 'confirmed' | 'inferred' | 'unknown';
}

export interface RequestData {
  protocol: RequestProtocol;
  method: string;
  url: string;
  params: VariableRow[];
  pathParams: VariableRow[];
  headers: VariableRow[];
  body: RequestBody;
  auth: AuthConfig;
  scripts: Scripts;
  settings: RequestSettings;
  assertions?: Assertion[];
  extractors?: Extractor[];
  examples?: SavedExample[];
  wsMessages?: SavedWsMessage[];
  description?: string;
  source?: RequestSource;
}

export type NodeKind = 'collection' | 'folder' | 'request';

interface NodeBase {
  id: string;
  projectId: string;
  /** null for collections; a collection's or folder's id otherwise. */
  parentId: string | null;
  name: string;
  sort: number;
  updatedAt?: string;
}

export interface CollectionNode extends NodeBase {
  kind: 'collection';
  data: CollectionData;
}
export interface FolderNode extends NodeBase {
  kind: 'folder';
  data: FolderData;
}
export interface RequestNode extends NodeBase {
  kind: 'request';
  data: RequestData;
}
export type Node = CollectionNode | FolderNode | RequestNode;

export interface HistoryEntry {
  id: string;
  projectId: string;
  environmentId: string | null;
  /** The request node's id, or "draft" for an unsaved tab. */
  requestId: string;
  createdAt: string;
  method: string;
  url: string;
  status?: number;
  durationMs: number;
  size?: number;
  error?: string;
  request: RequestData;
  responseHeaders?: [string, string][];
}

/** The project id under which the secrets of global variables live. */
export const GLOBAL_SECRET_PROJECT = '__global__';
/** The owner id of the secrets of global variables. */
export const GLOBAL_SECRET_OWNER = 'global';

export interface SecretEntry {
  ownerId: string;
  key: string;
  value: string;
}

export interface Bundle {
  project: Project;
  environments: Environment[];
  nodes: Node[];
  secrets?: SecretEntry[];
}

/** The value of the "tree:" key of a project. */
export interface TreeState {
  expanded: Record<string, boolean>;
  favorites: string[];
}

/** The value of the "sync:base:" key of a project. */
export interface SyncBase {
  /** Path to the SHA-256 hex of the last synced text. */
  files: Record<string, string>;
}

// ---- factories: every call returns a new object ---------------------------

/** A fresh random version-4 UUID. */
export function newId(): string {
  return globalThis.crypto.randomUUID();
}

export function defaultScripts(): Scripts {
  return { pre: '', post: '' };
}

export function defaultProjectSettings(): ProjectSettings {
  return {
    defaultTimeoutMs: 30000,
    followRedirects: true,
    maxRedirects: 10,
    verifyTls: true,
    confirmMutationsIn: ['production'],
    historyRetentionDays: 30,
  };
}

export function defaultProjectData(): ProjectData {
  return {
    variables: [],
    auth: { type: 'none' },
    headers: [],
    scripts: defaultScripts(),
    settings: defaultProjectSettings(),
  };
}

export function defaultCollectionData(): CollectionData {
  return { variables: [], auth: { type: 'none' }, headers: [], scripts: defaultScripts() };
}

export function defaultFolderData(): FolderData {
  return { auth: { type: 'inherit' }, headers: [], scripts: defaultScripts() };
}

/** The default request with the overrides laid over it (shallow). */
export function defaultRequestData(overrides: Partial<RequestData> = {}): RequestData {
  return {
    protocol: 'http',
    method: 'GET',
    url: '',
    params: [],
    pathParams: [],
    headers: [],
    body: { mode: 'none' },
    auth: { type: 'inherit' },
    scripts: defaultScripts(),
    settings: {},
    ...overrides,
  };
}

/** A new assertion of the kind, enabled, with a fresh id. */
export function newAssertion(kind: AssertionKind): Assertion {
  const base = { id: newId(), enabled: true };
  switch (kind) {
    case 'status':
      return { ...base, kind, op: 'equals', value: '200' };
    case 'responseTime':
      return { ...base, kind, value: '500' };
    case 'jsonExists':
      return { ...base, kind, path: '', exists: true };
    case 'jsonValue':
      return { ...base, kind, path: '', op: 'equals', value: '' };
    case 'jsonLength':
      return { ...base, kind, path: '', op: 'atLeast', value: '1' };
    case 'header':
      return { ...base, kind, name: 'Content-Type', op: 'exists', value: '' };
    case 'bodyContains':
      return { ...base, kind, value: '' };
    case 'jsonSchema':
      return { ...base, kind, schema: JSON.stringify({ type: 'object' }, null, 2) };
  }
}

/** The default extractor with the overrides laid over it. */
export function newExtractor(overrides: Partial<Extractor> = {}): Extractor {
  return {
    id: newId(),
    enabled: true,
    source: 'body',
    path: '',
    variable: '',
    scope: 'runtime',
    ...overrides,
  };
}
