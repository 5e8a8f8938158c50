// Real source trees for the repository import's tests and benchmark: pinned
// npm packages (devDependencies) copied out of node_modules into a folder of
// the caller's, one sub-folder per package, as a repository would hold them.
import { cp, mkdir } from 'node:fs/promises';
import { join, resolve } from 'node:path';

const NODE_MODULES = resolve(import.meta.dirname, '../../node_modules');

/** A package, or one folder of it. */
export interface PackagePart {
  name: string;
  folder?: string;
}

/** About 2,050 script files: Material UI, lodash-es and the sources of three.js. */
export const LARGE_SET: readonly PackagePart[] = [{ name: '@mui/material' }, { name: 'lodash-es' }, { name: 'three', folder: 'src' }];
/** The large set, three.js whole and date-fns: past the engine's 5,000-file limit. */
export const OVER_CAP_SET: readonly PackagePart[] = [{ name: '@mui/material' }, { name: 'lodash-es' }, { name: 'three' }, { name: 'date-fns' }];

export function packageDir(name: string): string {
  return join(NODE_MODULES, name);
}

/** The folder a part is copied to: the package name without "@", "/" as "-". */
export function partFolder(part: PackagePart): string {
  const base = part.name.replace(/^@/, '').replace(/\//g, '-');
  return part.folder ? `${base}/${part.folder}` : base;
}

/** Copies each part into `dir`; answers the folders written. */
export async function copyPackages(dir: string, parts: readonly PackagePart[]): Promise<string[]> {
  await mkdir(dir, { recursive: true });
  const folders: string[] = [];
  for (const part of parts) {
    const source = part.folder ? join(packageDir(part.name), part.folder) : packageDir(part.name);
    await cp(source, join(dir, partFolder(part)), { recursive: true });
    folders.push(partFolder(part));
  }
  return folders;
}
