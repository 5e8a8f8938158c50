// Real-world documents from pinned packages: every OpenAPI example imports
// and exports to a valid 3.1 document; collections made from them by another
// converter import and re-export to valid Postman 2.1.
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { importOpenApi } from './openapiImport';
import { renderOpenApi, toOpenApi } from './openapiExport';
import { orderedJson, orderedYaml } from './ordered';
import { exportPostmanCollection, importPostmanCollection } from './postman';
import { openApiFindings, postmanFindings } from '../tests/support/validators';
import type { RequestNode } from '../shell/documents';

const require = createRequire(import.meta.url);
const examplesDir = dirname(require.resolve('@readme/oas-examples/package.json'));
const converter = require('openapi-to-postmanv2') as {
  convertV2(input: { type: 'string'; data: string }, options: object, cb: (err: unknown, res: { result: boolean; reason?: string; output?: Array<{ data: unknown }> }) => void): void;
};

const fixtures = ['2.0', '3.0', '3.1'].flatMap((version) =>
  ['json', 'yaml'].flatMap((kind) =>
    readdirSync(join(examplesDir, version, kind))
      .filter((f) => /\.(json|ya?ml)$/.test(f))
      .map((f) => [`${version}/${kind}/${f}`, join(examplesDir, version, kind, f)] as const),
  ),
);

function toPostman(text: string): Promise<unknown | undefined> {
  return new Promise((resolve) => {
    converter.convertV2({ type: 'string', data: text }, {}, (err, res) => resolve(err || !res?.result ? undefined : res.output?.[0]?.data));
  });
}

describe('published OpenAPI examples', () => {
  beforeAll(() => {
    // The other converter reports its own schema troubles on the console.
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  it('has examples to read', () => expect(fixtures.length).toBeGreaterThan(100));

  it.each(fixtures)('%s imports, exports and validates', async (_name, path) => {
    const text = readFileSync(path, 'utf8');
    const { bundle } = importOpenApi(text);
    const requests = bundle.nodes.filter((n): n is RequestNode => n.kind === 'request');
    for (const r of requests) expect(r.data.url.startsWith('{{base_url}}'), r.data.url).toBe(true);
    for (const env of bundle.environments) expect(env.variables[0]!.value.endsWith('/')).toBe(false);
    const options = { environmentId: bundle.environments[0]!.id };
    const { doc } = toOpenApi(bundle, options);
    expect(await openApiFindings(doc)).toEqual([]);
    // Written operation by operation, the texts are those of the whole document.
    const keep = { keep: ['example', 'examples'] };
    expect(renderOpenApi(bundle, options, 'yaml').text).toBe(orderedYaml(doc, keep));
    expect(renderOpenApi(bundle, options, 'json').text).toBe(`${orderedJson(doc, 2, keep)}\n`);

    const collection = await toPostman(text);
    if (collection === undefined) return; // a document the converter itself refuses
    const imported = importPostmanCollection(collection);
    expect(imported.bundle.nodes.length).toBeGreaterThan(0);
    const again = exportPostmanCollection(imported.bundle);
    expect(postmanFindings(again.collection)).toEqual([]);
    const roundTrip = importPostmanCollection(JSON.stringify(again.collection));
    expect(roundTrip.bundle.nodes.filter((n) => n.kind === 'request').length).toBe(
      imported.bundle.nodes.filter((n) => n.kind === 'request').length,
    );
  });
});
