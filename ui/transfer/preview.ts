// The preview of an input: its format detected and its importer run; every
// failure becomes an error preview, so nothing thrown reaches the dialog.
import { defaultProjectData, newId as randomId } from '../shell/documents';
import type { Bundle, RequestData } from '../shell/documents';
import { importCurl } from './curl';
import { detectWithValue, IMPORT_FORMAT_LABELS } from './detect';
import type { ImportFormat } from './detect';
import { checkHarSize, importHar } from './har';
import { importOpenApi } from './openapiImport';
import { importPostmanCollection, importPostmanEnvironment } from './postman';
import { errorText, stripBom } from './read';
import type { ImportIssue } from './read';
import { importSeed } from './seed';
import { importWorkspace } from './workspace';
import type { IdSource } from './workspace';

export type ImportPreview =
  | { kind: 'curl'; request: RequestData; warnings: ImportIssue[] }
  | { kind: 'bundle'; format: ImportFormat; label: string; bundles: Bundle[]; warnings: ImportIssue[] }
  | { kind: 'error'; message: string };

export const UNRECOGNISED_INPUT =
  "Couldn't recognise this input. Supported: a Velkin workspace or seed, a Postman collection or environment, a HAR file, an OpenAPI 3 or Swagger 2 file (JSON or YAML), or a cURL command.";

/** The preview of a text; `name` (a file name without its extension) reaches only the HAR importer. */
export function previewImport(input: string, name?: string, newId: IdSource = randomId): ImportPreview {
  const text = stripBom(input);
  const { format, parsed } = detectWithValue(text);
  const label = IMPORT_FORMAT_LABELS[format];
  // A JSON text was parsed once to detect its format; the importer reads that value.
  const source = parsed ? parsed.value : text;
  const bundle = (bundles: Bundle[], warnings: ImportIssue[]): ImportPreview => ({ kind: 'bundle', format, label, bundles, warnings });
  try {
    switch (format) {
      case 'curl': {
        const { request, warnings } = importCurl(text);
        return { kind: 'curl', request, warnings };
      }
      case 'velkin-workspace': {
        const { projects, warnings } = importWorkspace(source);
        return bundle(projects, warnings);
      }
      case 'velkin-seed': {
        const r = importSeed(source, { newId });
        return bundle([r.bundle], r.warnings);
      }
      case 'postman-collection': {
        const r = importPostmanCollection(source, { newId });
        return bundle([r.bundle], r.warnings);
      }
      case 'openapi': {
        const r = importOpenApi(source, { newId });
        return bundle([r.bundle], r.warnings);
      }
      case 'har': {
        checkHarSize(text);
        const r = importHar(source, name ? { name, newId } : { newId });
        return bundle([r.bundle], r.warnings);
      }
      case 'postman-environment': {
        const projectId = newId();
        const { environment, warnings } = importPostmanEnvironment(source, { projectId, newId });
        return bundle(
          [
            {
              project: { id: projectId, name: environment.name || 'Imported environment', sort: 0, data: defaultProjectData() },
              environments: [environment],
              nodes: [],
            },
          ],
          warnings,
        );
      }
      default:
        return { kind: 'error', message: UNRECOGNISED_INPUT };
    }
  } catch (err) {
    return { kind: 'error', message: `Couldn't read this ${label.toLowerCase()}: ${errorText(err)}` };
  }
}
