// The records of one send: what a run starts from (the context), the request
// as the scripts see and change it, and what the run answers.
import type {
  CollectionData,
  Environment,
  FolderData,
  ProjectData,
  RequestData,
  VariableRow,
} from '../shell/documents';
import type { LogLine, TestRecord } from './sandbox';
import type { SecretValues, VariableChange } from './scope';
import type { HeaderPair, WireRequest, WireResponse } from './wire';

/** Everything a run reads of the workspace, taken once when it starts. Secret values are filled in. */
export interface RunContext {
  projectId: string;
  project: ProjectData;
  /** The request's outermost ancestor, when it is a collection. */
  collection?: { id: string; data: CollectionData };
  /** The folder ancestors, outermost first. */
  folders: { id: string; data: FolderData }[];
  /** The node id ("draft" for an unsaved tab), its name and the document being sent. */
  request: { id: string; name: string; data: RequestData };
  environment?: Environment;
  globals: VariableRow[];
  runtime: Record<string, string>;
  /** Per scope, every secret row's key and its stored value. */
  secretValues: SecretValues;
  /** The runner's iteration. */
  iteration?: number;
  signal?: AbortSignal;
}

/** The request as the scripts see it: unresolved, with the request's own headers only. */
export interface WorkingRequest {
  method: string;
  url: string;
  headers: HeaderPair[];
  body: string;
  bodyChanged: boolean;
}

export type RunKind = 'ok' | 'error' | 'aborted';

export interface RunError {
  kind: string;
  message: string;
  line?: number;
  phase?: 'pre' | 'post';
}

export interface RunResult {
  kind: RunKind;
  /** The request sent, masked; absent when none was built. */
  wire?: WireRequest;
  /** As received, never masked. */
  response?: WireResponse;
  error?: RunError;
  tests: TestRecord[];
  logs: LogLine[];
  variableChanges: VariableChange[];
  /** Names met but not defined; missing path parameters as ":" and the name. */
  missingVariables: string[];
  durationMs: number;
}
