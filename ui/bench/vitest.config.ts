import { defineConfig } from 'vitest/config';
import '../tests/node-compat.ts';

// Benchmarks of the interface in the system's Chromium against the real
// engine: `npx vitest run -c bench/vitest.config.ts` from ui/. They report
// figures and ratios; they never fail on time.
export default defineConfig({
  test: {
    globals: true,
    environment: 'node',
    root: import.meta.dirname,
    include: ['**/*.bench.ts'],
    globalSetup: ['./serve-bench.ts'],
    testTimeout: 600_000,
    hookTimeout: 300_000,
    fileParallelism: false,
  },
});
