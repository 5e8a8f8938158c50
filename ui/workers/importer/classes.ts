// Which received files the repository analysis parses, reads for
// environment names, or reports as API descriptions.

const IGNORED_SEGMENTS = new Set([
  'node_modules',
  '.git',
  'Pods',
  'dist',
  'build',
  'coverage',
  'vendor',
  '.gradle',
  'DerivedData',
  '.expo',
  '.next',
  'out',
  '__mocks__',
  '__tests__',
  'e2e',
]);

const IGNORED_NAME = /\.(?:test|spec|stories|d)\.(?:ts|tsx|js|jsx)$/;
const SOURCE_NAME = /\.(?:ts|tsx|js|jsx)$/;

export function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

/** Dependency, build and test folders, and test, story and declaration files. */
export function isIgnoredPath(path: string): boolean {
  return IGNORED_NAME.test(fileName(path)) || path.split('/').some((segment) => IGNORED_SEGMENTS.has(segment));
}

/** A script the analysis parses. */
export function isSourceFile(path: string): boolean {
  return SOURCE_NAME.test(path) && !isIgnoredPath(path);
}

/** A .env file, reduced by the engine to its variable names. */
export function isEnvFile(path: string): boolean {
  return fileName(path).startsWith('.env');
}

const SPEC_NAME = /^(?:openapi|swagger).*\.(?:json|ya?ml)$/i;
const OPENAPI_LINE = /^[ \t]*"?openapi"?[ \t]*:[ \t]*["']?3\./m;

/** An OpenAPI or Swagger description, by its name or its first lines. */
export function isSpecFile(path: string, text: string): boolean {
  return SPEC_NAME.test(fileName(path)) || OPENAPI_LINE.test(text.slice(0, 400));
}
