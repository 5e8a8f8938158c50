// The page as the desktop application ships it: built for production. Under
// Vitest NODE_ENV is "test", which would build React's development variant
// (its checks and warnings are far slower than what a user runs).
import type { TestProject } from 'vitest/node';
import setup from '../../ui/tests/browser/serve-build';

export default async function serveProduction(project: TestProject) {
  const before = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    return await setup(project);
  } finally {
    process.env.NODE_ENV = before;
  }
}
