// Every engine method the page can call: its name, the params it takes and
// the result it answers, as the engine reads and writes them. `callBackend`
// accepts only these names and shapes, so a misspelt method or a wrong
// params record is a type error.
import type { WsConnectParams } from '../editor/live/liveRules';
import type { SendAnswer, WireRequest } from '../execution/wire';
import type { FileEntry } from '../workers/importer/types';
import type { CookieRecord } from './cookies/cookieRows';
import type { Environment, HistoryEntry, Node, Project, SecretEntry } from './documents';

/** What `app.info` answers: where the engine keeps its data and how secrets are kept. */
export interface AppInfo {
  dataDir: string;
  dbPath: string;
  secretBackend: string;
  version: string;
}

/** A project's documents as `bundle.get` answers them; `project` is null when there is none. */
export interface StoredBundle {
  project: Project | null;
  environments: Environment[];
  nodes: Node[];
}

/** What `bundle.put` writes at once; `secrets`, when given, replace the project's secrets. */
export interface BundlePut {
  project: Project;
  environments: Environment[];
  nodes: Node[];
  secrets?: SecretEntry[];
}

export interface HistoryListParams {
  projectId: string;
  query?: string;
  method?: string;
  status?: string;
  limit?: number;
  offset?: number;
}

/** A source folder's readable files and how many were left out. */
export interface ScanResult {
  files: FileEntry[];
  skipped: number;
  /** Paged scans: where the next page begins; absent on the last page. */
  next?: string;
}

/** A cached response body: text, or base64 for bytes that are not text. */
export interface ResponseBody {
  text?: string;
  base64?: string;
}

export interface GitInfo {
  available: boolean;
  isRepo: boolean;
  version?: string;
  repoRoot?: string;
  relDir?: string;
  branch?: string;
  detached?: boolean;
  head?: string;
  upstream?: string;
  ahead?: number;
  behind?: number;
}

export interface GitStatusEntry {
  path: string;
  index: string;
  worktree: string;
  conflicted: boolean;
  untracked: boolean;
}

export interface GitCommit {
  sha: string;
  author: string;
  email: string;
  date: string;
  subject: string;
  files: { status: string; path: string }[];
}

export interface MockRoute {
  method: string;
  path: string;
  status: number;
  headers?: [string, string][];
  body?: string | null;
  bodyBase64?: string | null;
  delayMs?: number | null;
}

export interface MockServerInfo {
  id: string;
  port: number;
  url: string;
}

type Dir = { dir: string };
type Id = { id: string };
type ProjectRef = { projectId: string };

/** Method name → params and result. `void` params: the method takes none. */
export interface EngineMethods {
  'app.info': { params: void; result: AppInfo };

  'projects.list': { params: void; result: Project[] };
  'projects.upsert': { params: Project; result: Project };
  'projects.delete': { params: Id; result: null };
  'environments.list': { params: ProjectRef; result: Environment[] };
  'environments.upsert': { params: Environment; result: Environment };
  'environments.delete': { params: Id; result: null };
  'nodes.list': { params: ProjectRef; result: Node[] };
  'nodes.upsert': { params: Node; result: Node };
  'nodes.upsertMany': { params: { nodes: Node[] }; result: null };
  'nodes.delete': { params: Id; result: null };
  'bundle.get': { params: ProjectRef; result: StoredBundle };
  'bundle.put': { params: BundlePut; result: null };

  'secrets.list': { params: ProjectRef; result: SecretEntry[] };
  /** A `value` that is not a string removes the secret. */
  'secrets.set': { params: { projectId: string; ownerId: string; key: string; value: string | null }; result: null };

  /** Values are whatever JSON the page stored; null when the key is unset. */
  'kv.get': { params: { key: string }; result: unknown };
  /** A null value removes the key. */
  'kv.set': { params: { key: string; value: unknown }; result: null };

  'history.add': { params: HistoryEntry; result: null };
  'history.get': { params: Id; result: HistoryEntry };
  'history.list': { params: HistoryListParams; result: HistoryEntry[] };
  'history.clear': { params: ProjectRef; result: null };
  'history.prune': { params: { projectId: string; olderThanDays?: number }; result: { removed: number } };

  'cookies.list': { params: ProjectRef; result: CookieRecord[] };
  'cookies.delete': { params: { projectId: string; domain: string; path: string; name: string }; result: null };
  'cookies.clear': { params: ProjectRef; result: null };

  'backup.create': { params: { path: string }; result: null };
  'backup.restore': { params: { path: string }; result: null };

  'fs.readText': { params: { path: string; maxBytes?: number }; result: string };
  'fs.writeText': { params: { path: string; text: string }; result: null };
  'fs.scanRepo': {
    params: { root: string; maxFiles?: number; maxFileBytes?: number; pageBytes?: number; cursor?: string };
    result: ScanResult;
  };
  'fs.readTree': { params: Dir; result: { files: FileEntry[] } };
  'fs.writeTree': { params: { dir: string; files: FileEntry[]; prune?: boolean }; result: null };

  'http.send': { params: WireRequest; result: SendAnswer };
  'http.cancel': { params: Id; result: null };
  'http.body': { params: Id; result: ResponseBody };
  'http.saveBody': { params: { id: string; path: string }; result: null };

  'ws.connect': { params: WsConnectParams; result: null };
  'ws.send': { params: { id: string; text: string }; result: null };
  'ws.close': { params: Id; result: null };
  'sse.connect': { params: WireRequest; result: null };
  'sse.close': { params: Id; result: null };

  'mock.start': { params: { id: string; port?: number; routes: MockRoute[]; fallbackStatus?: number | null }; result: MockServerInfo };
  'mock.stop': { params: Id; result: null };
  'mock.list': { params: void; result: (MockServerInfo & { routes: number })[] };
  'mock.update': { params: { id: string; routes: MockRoute[] }; result: null };

  'git.info': { params: Dir; result: GitInfo };
  'git.status': { params: Dir; result: GitStatusEntry[] };
  'git.fetch': { params: Dir; result: { ok: true } };
  'git.incoming': { params: Dir; result: GitCommit[] };
  'git.pull': { params: Dir; result: { updated: boolean; from: string | null; to: string | null } };
  'git.push': { params: Dir; result: { ok: true } };
  'git.log': { params: { dir: string; limit?: number | null; path?: string | null }; result: GitCommit[] };
  /** The file's text at that revision. */
  'git.show': { params: { dir: string; rev: string; path: string }; result: string };
  'git.commit': { params: { dir: string; message: string; paths: string[] }; result: { sha: string } };
}

export type EngineMethod = keyof EngineMethods;
export type MethodParams<M extends EngineMethod> = EngineMethods[M]['params'];
export type MethodResult<M extends EngineMethod> = EngineMethods[M]['result'];

/** The arguments after the method name: none for a method without params. */
export type ParamsArgs<M extends EngineMethod> = M extends EngineMethod
  ? MethodParams<M> extends void
    ? []
    : [params: MethodParams<M>]
  : never;
