// The records the repository analysis receives and answers.
import type { EnvironmentKind } from '../../shell/documents';

/** A file of the folder: its path relative to the folder, "/" separated, and its text. */
export interface FileEntry {
  path: string;
  text: string;
}

export interface RepoClient {
  kind: 'axios' | 'ky' | 'rtk-query' | 'supabase';
  name: string;
  file: string;
  line: number;
  baseUrl?: string;
  headers: Record<string, string>;
  timeoutMs?: number;
}

export interface RepoWrapper {
  name: string;
  file: string;
  line: number;
}

export interface RepoEnvironment {
  name: string;
  kind: EnvironmentKind;
  baseUrl: string;
  baseVar?: string;
}

export interface RepoVariable {
  key: string;
  secret: boolean;
  value: string;
  evidence: string;
  origin: 'env' | 'header' | 'runtime';
}

export interface RepoHeader {
  key: string;
  value: string;
  secret?: true;
  source?: { file: string; line: number; evidence: string };
}

export interface RepoTokenFlow {
  loginEndpointId?: string;
  refreshEndpointId?: string;
  refreshOn: number[];
  evidence: string;
}

export interface RepoAuth {
  kind: 'bearer' | 'none';
  evidence?: string;
  tokenFlow?: RepoTokenFlow;
}

export type RepoBodyMode = 'none' | 'json' | 'multipart' | 'unknown';
export type RepoEndpointAuth = 'required' | 'public' | 'unknown';
export type Confidence = 'confirmed' | 'inferred' | 'unknown';

export interface EndpointSource {
  file: string;
  line: number;
  evidence: string;
  /** The wrapper call site "{file}:{line}" the call was reached through. */
  via?: string;
}

export interface RepoEndpoint {
  id: string;
  method: string;
  path: string;
  name: string;
  group: string;
  query: string[];
  headers: { key: string; value: string }[];
  bodyMode: RepoBodyMode;
  bodyFields: { key: string; example: string }[];
  auth: RepoEndpointAuth;
  confidence: Confidence;
  sources: EndpointSource[];
  notes: string[];
}

export interface RepoPlan {
  projectName: string;
  stats: { files: number; parsed: number; parseErrors: number; endpoints: number };
  clients: RepoClient[];
  wrappers: RepoWrapper[];
  environments: RepoEnvironment[];
  variables: RepoVariable[];
  headers: RepoHeader[];
  auth: RepoAuth;
  endpoints: RepoEndpoint[];
  duplicates: { id: string; method: string; path: string; count: number }[];
  groups: string[];
  specFiles: string[];
  missing: string[];
}
