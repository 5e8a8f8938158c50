// Run from ui/:  npx vitest run -c ../bench/editor/vitest.config.ts
import '../../ui/tests/node-compat.ts';

export default {
  test: {
    globals: true,
    environment: 'node',
    root: import.meta.dirname,
    include: ['editor.bench.ts'],
    globalSetup: ['./serve-production.ts'],
    testTimeout: 900_000,
    hookTimeout: 300_000,
    fileParallelism: false,
  },
};
