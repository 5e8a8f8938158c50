// Builds the benchmark page once into a temporary folder and serves it on
// 127.0.0.1 for the run, the way the browser tests serve the interface.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';
import type { TestProject } from 'vitest/node';
import { serveDir } from '../tests/browser/static-server';

declare module 'vitest' {
  export interface ProvidedContext {
    baseURL: string;
    distDir: string;
  }
}

export default async function setup(project: TestProject) {
  const uiDir = resolve(import.meta.dirname, '..');
  const outDir = await mkdtemp(join(tmpdir(), 'velkin-bench-page-'));
  await build({
    configFile: join(uiDir, 'vite.config.ts'),
    root: join(uiDir, 'bench/page'),
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true },
  });
  const { url, server } = await serveDir(outDir);
  project.provide('baseURL', url);
  project.provide('distDir', outDir);
  return async () => {
    await new Promise((r) => server.close(r));
    await rm(outDir, { recursive: true, force: true });
  };
}
