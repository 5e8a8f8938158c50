// Extractors copy a value from a response (body, header, cookie or status)
// into a variable for the requests that follow.
import type { Extractor } from '../shell/documents';
import { headerValue, jsonPathText } from './jsonPath';
import type { ScopeName, VariableScope } from './scope';
import type { WireResponse } from './wire';

export interface ExtractorOptions {
  /** An environment is selected. */
  hasEnvironment: boolean;
  /** The request belongs to a collection. */
  hasCollection: boolean;
  warn: (message: string) => void;
}

function isJson(text: string): boolean {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

function extractedValue(extractor: Extractor, response: WireResponse): string | undefined {
  const path = (extractor.path ?? '').trim();
  switch (extractor.source) {
    case 'status':
      return String(response.status);
    case 'header':
      return path === '' ? undefined : headerValue(response.headers, path);
    case 'cookie':
      return response.cookies.find((cookie) => cookie.name === path)?.value;
    default:
      return jsonPathText(response.bodyText ?? '', extractor.path ?? '');
  }
}

function whereNothingWasFound(extractor: Extractor, response: WireResponse): string {
  const path = extractor.path ?? '';
  if (extractor.source === 'header' || extractor.source === 'cookie' || extractor.source === 'status') {
    return `${extractor.source} "${path}"`;
  }
  const body = response.bodyText ?? '';
  return `${path === '' ? '$' : path}${body !== '' && !isJson(body) ? ' (body is not JSON)' : ''}`;
}

/** Writes each enabled extractor's value into the scope; problems go to `warn`. */
export function applyExtractors(
  extractors: readonly Extractor[] | undefined,
  response: WireResponse,
  scope: VariableScope,
  options: ExtractorOptions,
): void {
  for (const extractor of extractors ?? []) {
    if (!extractor.enabled) continue;
    const name = (extractor.variable ?? '').trim();
    if (name === '') continue;
    const value = extractedValue(extractor, response);
    if (value === undefined) {
      options.warn(
        `Extractor "${name}": nothing found at ${whereNothingWasFound(extractor, response)}. The variable was not changed.`,
      );
      continue;
    }
    if (value === '' && extractor.secret === true) {
      options.warn(`Extractor "${name}": the value is empty, so it wasn't saved as a secret.`);
      continue;
    }
    const target: ScopeName = extractor.scope ?? 'runtime';
    if (target === 'environment' && !options.hasEnvironment) {
      options.warn(`Extractor "${name}": no environment is selected, so it applies to this run only.`);
    } else if (target === 'collection' && !options.hasCollection) {
      options.warn(`Extractor "${name}": this request has no collection, so it applies to this run only.`);
    }
    scope.set(target, name, value, extractor.secret === true ? { secret: true } : undefined);
  }
}
