// Source files written to make an analysis run away: a string doubled 2^30
// times, call chains 40 deep that branch at every level, and 500 modules that
// import each other in a ring and across it.
import type { FileEntry } from '../../workers/importer';

export function hostileFiles(): FileEntry[] {
  const files: FileEntry[] = [];
  const doubling = ["const a0 = '/x';"];
  for (let i = 0; i < 30; i++) doubling.push(`const a${i + 1} = a${i} + a${i};`);
  doubling.push("import axios from 'axios';", 'axios.get(a30);');
  files.push({ path: 'src/doubling.ts', text: doubling.join('\n') });
  const chain = ["import axios from 'axios';"];
  for (let i = 0; i < 40; i++) chain.push(`function c${i}(p) { c${i + 1}(p); c${i + 1}(p + '/'); return c${i + 1}(p); }`);
  chain.push('function c40(p) { return axios.get(p); }', "c0('/deep');");
  files.push({ path: 'src/chain.ts', text: chain.join('\n') });
  for (let i = 0; i < 500; i++) {
    files.push({
      path: `src/ring/r${i}.ts`,
      text: [
        `import { u as next, call } from './r${(i + 1) % 500}';`,
        `import * as all from './r${(i * 13) % 500}';`,
        `export const u = next + all.u + '/r${i}';`,
        `export function call${i}() { return call(u); }`,
        'export function call(x) { return fetch(x); }',
      ].join('\n'),
    });
  }
  return files;
}
