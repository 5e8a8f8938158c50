import { defineConfig } from 'vitest/config';
import '../node-compat.ts';

// Browser tests: the production build of the page, served on 127.0.0.1 and
// driven in the system's Chromium.
export default defineConfig({
  test: {
    globals: true,
    environment: 'node',
    root: import.meta.dirname,
    include: ['**/*.test.ts'],
    globalSetup: ['./serve-build.ts'],
    testTimeout: 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
