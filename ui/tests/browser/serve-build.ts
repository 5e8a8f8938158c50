// Builds the page once into a temporary folder and serves it for the run.
// With VELKIN_PAGE_DIR set, serves that already built folder instead.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';
import type { TestProject } from 'vitest/node';
import { serveDir } from './static-server';

declare module 'vitest' {
  export interface ProvidedContext {
    baseURL: string;
    distDir: string;
  }
}

export default async function setup(project: TestProject) {
  // An empty value counts as unset: as an output folder it would be the page's sources.
  const prebuilt = process.env.VELKIN_PAGE_DIR || undefined;
  const uiDir = resolve(import.meta.dirname, '../..');
  const outDir = prebuilt ?? (await mkdtemp(join(tmpdir(), 'velkin-page-')));
  if (!prebuilt) {
    await build({
      configFile: join(uiDir, 'vite.config.ts'),
      logLevel: 'warn',
      build: { outDir, emptyOutDir: true },
    });
  }
  const { url, server } = await serveDir(outDir);
  project.provide('baseURL', url);
  project.provide('distDir', outDir);
  return async () => {
    await new Promise((r) => server.close(r));
    if (!prebuilt) await rm(outDir, { recursive: true, force: true });
  };
}
