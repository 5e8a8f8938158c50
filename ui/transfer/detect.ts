// Which importer an input belongs to.
import { isRecord, stripBom, textOf } from './read';

export type ImportFormat =
  | 'velkin-workspace'
  | 'velkin-seed'
  | 'postman-collection'
  | 'postman-environment'
  | 'openapi'
  | 'har'
  | 'curl'
  | 'unknown';

export const IMPORT_FORMAT_LABELS: Record<ImportFormat, string> = {
  'velkin-workspace': 'Velkin workspace',
  'velkin-seed': 'Velkin seed',
  'postman-collection': 'Postman collection',
  'postman-environment': 'Postman environment',
  openapi: 'OpenAPI',
  har: 'HAR archive',
  curl: 'cURL command',
  unknown: 'Unknown',
};

const CURL_START = /^curl(\s|$)/i;
const OPENAPI_LINE = /^(openapi|swagger)[ \t]*:/m;

/** The format of an input text; the first rule that matches wins. */
export function detectImportFormat(input: string): ImportFormat {
  return detectWithValue(input).format;
}

/**
 * The format of an input text and, when the text is JSON, the value it
 * parsed to, so the importer need not parse a large text a second time.
 */
export function detectWithValue(input: string): { format: ImportFormat; parsed?: { value: unknown } } {
  const text = stripBom(input);
  if (CURL_START.test(text.trimStart())) return { format: 'curl' };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { format: OPENAPI_LINE.test(text) ? 'openapi' : 'unknown' };
  }
  return { format: formatOfValue(value), parsed: { value } };
}

function formatOfValue(value: unknown): ImportFormat {
  if (!isRecord(value)) return 'unknown';
  if (value.format === 'velkin-workspace') return 'velkin-workspace';
  if (value.format === 'velkin-seed') return 'velkin-seed';
  if (Object.prototype.hasOwnProperty.call(value, 'openapi') || Object.prototype.hasOwnProperty.call(value, 'swagger')) {
    return 'openapi';
  }
  if (isRecord(value.log) && Array.isArray(value.log.entries)) return 'har';
  if (isRecord(value.info)) {
    const schema = textOf(value.info.schema);
    if (Array.isArray(value.item) || schema.toLowerCase().includes('postman')) return 'postman-collection';
  }
  if (
    Array.isArray(value.values) &&
    ('_postman_variable_scope' in value || '_postman_exported_at' in value || typeof value.name === 'string')
  ) {
    return 'postman-environment';
  }
  return 'unknown';
}
