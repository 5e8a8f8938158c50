// The analysis on real source trees: pinned npm packages copied into a
// temporary folder and collected by the real engine's fs.scanRepo.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { EngineProcess } from '../../tests/support/engine';
import { LARGE_SET, copyPackages, type PackagePart } from '../../tests/support/repoFixtures';
import { SCAN_PAGE_BYTES, scanInPages, type ScanPage } from '../../transfer/repoScan';
import { analyseRepository } from './analyse';
import { isSourceFile } from './classes';
import type { FileEntry } from './types';

let engine: EngineProcess;
let root = '';

beforeAll(async () => {
  engine = await EngineProcess.start();
  root = await mkdtemp(join(tmpdir(), 'velkin-real-repos-'));
});
afterAll(async () => {
  await engine?.stop();
  if (root) await rm(root, { recursive: true, force: true });
});

async function scan(name: string, parts: readonly PackagePart[]): Promise<FileEntry[]> {
  const dir = join(root, name);
  await copyPackages(dir, parts);
  const result = (await engine.call('fs.scanRepo', { root: dir })) as { files: FileEntry[]; skipped: number };
  return result.files;
}

describe('analysis of real source trees', () => {
  it('reads the fetch calls of three.js loaders and its Draco decoder', async () => {
    const files = await scan('three', [
      { name: 'three', folder: 'src/loaders' },
      { name: 'three', folder: 'examples/jsm/libs/draco' },
    ]);
    const plan = analyseRepository(files, { projectName: 'three' });
    // Each Draco wrapper fetches its WebAssembly file, named in a top-level `var P = "…"`, at two places.
    const wrapper = (folder: string) => `three/examples/jsm/libs/draco/${folder}draco_wasm_wrapper.js`;
    expect(plan.endpoints.map((e) => [e.name, e.group, e.confidence, e.sources.map((s) => `${s.file}:${s.line}`), e.notes])).toEqual([
      ['GET /draco_decoder.wasm', 'draco', 'confirmed', [`${wrapper('')}:24`, `${wrapper('')}:39`], ['Plain fetch call']],
      ['GET /draco_decoder_gltf.wasm', 'gltf', 'confirmed', [`${wrapper('gltf/')}:24`, `${wrapper('gltf/')}:39`], ['Plain fetch call']],
    ]);
    // FileLoader fetches a Request object; the glTF decoder's file name is assigned, not declared.
    expect(plan.missing).toEqual(
      expect.arrayContaining([
        'URL of GET at three/src/loaders/FileLoader.js:143 is dynamic (Request); set the path manually.',
        'URL of GET at three/examples/jsm/libs/draco/gltf/draco_decoder.js:21 is dynamic (wasmBinaryFile); set the path manually.',
      ]),
    );
    expect(plan.stats).toEqual({ files: files.length, parsed: 22, parseErrors: 0, endpoints: 2 });
  }, 240_000);

  it('analyses about 2,000 library files without failing', async () => {
    const files = await scan('large', LARGE_SET);
    // The same folder read in pages gives the same files.
    const paged: FileEntry[] = [];
    const pageSizes: number[] = []; // of the pages holding more than one file
    const totals = await scanInPages(join(root, 'large'), (params) => engine.call<ScanPage>('fs.scanRepo', params), (page) => {
      paged.push(...page);
      if (page.length > 1) pageSizes.push(page.reduce((n, f) => n + Buffer.byteLength(f.text), 0));
    });
    expect(totals).toEqual({ files: files.length, skipped: 0 });
    expect(paged).toEqual(files);
    expect(pageSizes.length).toBeGreaterThan(10);
    expect(Math.max(...pageSizes)).toBeLessThanOrEqual(SCAN_PAGE_BYTES);
    const plan = analyseRepository(files, { projectName: 'large' });
    const sources = files.filter((f) => isSourceFile(f.path)).length;
    expect(sources).toBeGreaterThan(2_000);
    expect(plan.stats).toEqual({ files: files.length, parsed: sources - plan.stats.parseErrors, parseErrors: plan.stats.parseErrors, endpoints: 0 });
    expect(plan.missing).toContain('URL of GET at three/src/loaders/FileLoader.js:143 is dynamic (Request); set the path manually.');
    expect(plan.variables.map((v) => v.key)).toEqual(['NODE_ENV']);
  }, 240_000);
});
