import type { EnvironmentKind } from '../documents';

/** Byte counts as "812 B", "1.5 KB" or "2.00 MB". */
export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1048576).toFixed(2)} MB`;
}

/** Durations as "87 ms" or "1.23 s". */
export function formatMs(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)} ms`;
  return `${(ms / 1000).toFixed(2)} s`;
}

export type StatusTone = 'ok' | 'info' | 'warn' | 'err';

export function statusTone(status: number | null | undefined): StatusTone {
  if (!status) return 'err';
  if (status < 200) return 'info';
  if (status < 300) return 'ok';
  if (status < 400) return 'info';
  if (status < 500) return 'warn';
  return 'err';
}

const METHOD_COLORS: Record<string, string> = {
  GET: 'var(--m-get)',
  POST: 'var(--m-post)',
  PUT: 'var(--m-put)',
  PATCH: 'var(--m-patch)',
  DELETE: 'var(--m-delete)',
};

export function methodColor(method: string): string {
  return METHOD_COLORS[method.toUpperCase()] ?? 'var(--m-other)';
}

export const ENV_KIND_LABEL: Record<EnvironmentKind, string> = {
  local: 'Local',
  development: 'Development',
  staging: 'Staging',
  production: 'Production',
  other: 'Other',
};
