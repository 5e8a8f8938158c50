import { isEnvFile, isIgnoredPath, isSourceFile, isSpecFile } from './classes';
import { endpointKey, envKind, folderGroup, isSecretName, normalizePath, variableName } from './naming';

describe('naming', () => {
  it.each([
    ['API_SECRET', true],
    ['authToken', true],
    ['DB_PASSWORD', true],
    ['passwd', true],
    ['PRIVATE_KEY', true],
    ['signingKey', true],
    ['API_KEY', true],
    ['x-api-key', true],
    ['apikey', true],
    ['PIN', true],
    ['user_pin', true],
    ['pin-code', true],
    ['spinner', false],
    ['pinned', false],
    ['STRIPE_PUBLIC_KEY_TOKEN', false],
    ['GOOGLE_CLIENT_ID', false],
    ['oauthClientId_token', false],
    ['API_URL', false],
    ['keyboard', false],
  ])('isSecretName(%j) is %j', (name, secret) => {
    expect(isSecretName(name)).toBe(secret);
  });

  it.each([
    ['API_URL_PROD', 'production'],
    ['api.production.url', 'production'],
    ['LIVE_HOST', 'production'],
    ['API_URL_STAGING', 'staging'],
    ['qa-base', 'staging'],
    ['TEST_API', 'staging'],
    ['UAT_URL', 'staging'],
    ['DEV_API_URL', 'development'],
    ['LOCAL_API', 'local'],
    ['API_URL', 'other'],
    ['PRODUCT_URL', 'other'],
    ['LATEST_URL', 'other'],
  ])('envKind(%j) is %j', (name, kind) => {
    expect(envKind(name)).toBe(kind);
  });

  it.each([
    ['getAuthToken', 'auth_token'],
    ['X-Api-Key', 'api_key'],
    ['x_request_id', 'request_id'],
    ['currentUserId', 'user_id'],
    ['selectTenant', 'tenant'],
    ['getter', 'getter'],
    ['fetchData2Value', 'data2_value'],
    ['Content-Type', 'content_type'],
    ['--', 'value'],
    ['', 'value'],
  ])('variableName(%j) is %j', (name, variable) => {
    expect(variableName(name)).toBe(variable);
  });

  it.each([
    ['/users/{{userId}}', '/users/:userId', '/users/:p'],
    ['/users/${user.profile.id}/posts', '/users/:id/posts', '/users/:p/posts'],
    ['/orders/{orderId}', '/orders/:orderId', '/orders/:p'],
    ['//a///b/', '/a/b/', '/a/b'],
    ['/api/v2/Users/:id/', '/api/v2/Users/:id/', '/users/:p'],
    ['/api/users', '/api/users', '/users'],
    ['/api', '/api', '/'],
    ['/apix/users', '/apix/users', '/apix/users'],
    ['/api/version/x', '/api/version/x', '/version/x'],
    ['/users?page=1', '/users?page=1', '/users'],
    ['/', '/', '/'],
  ])('normalizePath(%j) is %j with key %j', (path, normalized, key) => {
    expect(normalizePath(path)).toBe(normalized);
    expect(endpointKey(normalized)).toBe(key);
  });

  it('gives one key to a path with /api, a version, capitals and a trailing slash and to its plain form', () => {
    expect(endpointKey('/api/v1/Users/:id/')).toBe(endpointKey('/users/:userId'));
  });

  it.each([
    ['src/features/billing/api/invoices.ts', 'billing'],
    ['src/modules/auth/index.ts', 'auth'],
    ['app/screens/Home.tsx', 'screens'],
    ['app/screens/home/Home.tsx', 'home'],
    ['src/features/x.ts', 'features'],
    ['src/services/userService.ts', 'userService'],
    ['src/api/orders.js', 'orders'],
    ['src/api/index.ts', 'api'],
    ['src/lib/http/client.ts', 'http'],
    ['src/client.ts', 'client'],
    ['client.ts', 'client'],
  ])('folderGroup(%j) is %j', (path, group) => {
    expect(folderGroup(path)).toBe(group);
  });
});

describe('file classes', () => {
  it.each([
    ['src/api.ts', true],
    ['src/App.tsx', true],
    ['lib/x.js', true],
    ['lib/x.jsx', true],
    ['lib/x.mjs', false],
    ['lib/x.json', false],
    ['node_modules/axios/index.js', false],
    ['packages/a/node_modules/b/x.ts', false],
    ['src/__tests__/api.ts', false],
    ['src/__mocks__/api.ts', false],
    ['e2e/login.ts', false],
    ['.next/server/page.js', false],
    ['out/x.js', false],
    ['src/api.test.ts', false],
    ['src/api.spec.tsx', false],
    ['src/Button.stories.jsx', false],
    ['src/types.d.ts', false],
    ['src/api.tests.ts', true],
    ['src/distance/x.ts', true],
    ['src/outbox.ts', true],
  ])('%j is a source file: %j', (path, source) => {
    expect(isSourceFile(path)).toBe(source);
  });

  it('ignores by whole path segment, compared exactly', () => {
    expect(isIgnoredPath('Build/x.ts')).toBe(false);
    expect(isIgnoredPath('a/build/x.ts')).toBe(true);
  });

  it.each([
    ['.env', true],
    ['.env.production', true],
    ['app/.envrc', true],
    ['env.ts', false],
    ['src/.environment.ts', true],
  ])('%j is an environment file: %j', (path, env) => {
    expect(isEnvFile(path)).toBe(env);
  });

  it.each([
    ['docs/openapi.yaml', '', true],
    ['Swagger-v2.JSON', '', true],
    ['api/OpenAPI.yml', '', true],
    ['openapi.ts', '', false],
    ['api.yaml', '# API\nopenapi: 3.0.3\n', true],
    ['api.json', '{\n  "openapi": "3.1.0"\n}', true],
    ['api.yaml', "openapi: '3.0.0'", true],
    ['api.yaml', 'swagger: "2.0"', false],
    ['api.yaml', `${'#'.repeat(400)}\nopenapi: 3.0.0`, false],
    ['notes.yaml', 'info:\n  openapi: 3.0.0', true],
    ['notes.yaml', 'x-openapi: 3.0.0', false],
  ])('%j with %j is a specification file: %j', (path, text, spec) => {
    expect(isSpecFile(path, text)).toBe(spec);
  });
});
