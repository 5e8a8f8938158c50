// Stand-ins for the curl import and export until the import and export
// module provides them: a plain reading of the common options and a plain
// command line.
import { defaultRequestData, defaultScripts } from '../shell/documents';
import type { RequestData, VariableRow } from '../shell/documents';
import { queryRowsFromUrl } from '../execution';

export interface CurlWarning {
  path: string;
  message: string;
  severity: string;
}

function words(text: string): string[] {
  const out: string[] = [];
  let current = '';
  let started = false;
  let quote: string | null = null;
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    if (quote) {
      if (c === quote) quote = null;
      else if (c === '\\' && quote === '"' && i + 1 < text.length) current += text[++i];
      else current += c;
    } else if (c === "'" || c === '"') {
      quote = c;
      started = true;
    } else if (c === '\\' && text[i + 1] === '\n') i++;
    else if (c === '\\' && i + 1 < text.length) {
      current += text[++i];
      started = true;
    } else if (/\s/.test(c)) {
      if (started) out.push(current);
      current = '';
      started = false;
    } else {
      current += c;
      started = true;
    }
  }
  if (started) out.push(current);
  return out;
}

/** A curl command as a request document; throws when it names no URL. */
export function importCurl(text: string): { request: RequestData; warnings: CurlWarning[] } {
  const args = words(text);
  const warnings: CurlWarning[] = [];
  let method: string | undefined;
  let url: string | undefined;
  const headers: VariableRow[] = [];
  const data: string[] = [];
  for (let i = /^curl$/i.test(args[0] ?? '') ? 1 : 0; i < args.length; i++) {
    const a = args[i]!;
    if (a === '-X' || a === '--request') method = (args[++i] ?? '').toUpperCase();
    else if (a === '-H' || a === '--header') {
      const h = args[++i] ?? '';
      const colon = h.indexOf(':');
      if (colon > 0) headers.push({ key: h.slice(0, colon).trim(), value: h.slice(colon + 1).trim(), enabled: true });
    } else if (a === '-d' || a === '--data' || a === '--data-raw' || a === '--data-binary') data.push(args[++i] ?? '');
    else if (a === '--url') url = args[++i];
    else if (a.startsWith('-')) warnings.push({ path: 'curl', message: `option ${a} is not supported and was ignored`, severity: 'unsupported' });
    else url ??= a;
  }
  if (url === undefined) throw new Error('No URL found in cURL command');
  const raw = data.join('&');
  const type = headers.find((h) => h.key.toLowerCase() === 'content-type')?.value ?? '';
  const request = defaultRequestData({
    method: method ?? (data.length > 0 ? 'POST' : 'GET'),
    url,
    params: queryRowsFromUrl(url, []),
    headers,
    body: data.length === 0 ? { mode: 'none' } : { mode: type.includes('json') || /^\s*[[{]/.test(raw) ? 'json' : 'text', raw },
    scripts: defaultScripts(),
  });
  return { request, warnings };
}

const quote = (text: string) => `'${text.replace(/'/g, `'\\''`)}'`;

/** The request as a curl command line, every text passed through `resolve`. */
export function exportCurl(request: RequestData, resolve: (text: string) => string = (t) => t): string {
  const parts = ['curl', '-X', request.method, quote(resolve(request.url))];
  for (const h of request.headers) if (h.enabled && h.key !== '') parts.push('-H', quote(`${resolve(h.key)}: ${resolve(h.value)}`));
  const auth = request.auth;
  if (auth.type === 'bearer') parts.push('-H', quote(`Authorization: ${auth.prefix ?? 'Bearer'} ${resolve(auth.token)}`.trim()));
  if (auth.type === 'basic') parts.push('-u', quote(`${resolve(auth.username)}:${resolve(auth.password)}`));
  const raw = request.body.raw;
  if (['json', 'text', 'xml'].includes(request.body.mode) && raw) parts.push('--data-raw', quote(resolve(raw)));
  return parts.join(' ');
}
