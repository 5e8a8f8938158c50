// Run from ui/:  npx vitest run -c ../bench/transfer/vitest.config.ts
export default {
  test: {
    globals: true,
    environment: 'node',
    root: import.meta.dirname,
    include: ['transfer.bench.ts'],
    globalSetup: ['../../ui/tests/browser/serve-build.ts'],
    testTimeout: 600_000,
    hookTimeout: 300_000,
    fileParallelism: false,
  },
};
