import { describe, expect, it } from 'vitest';
import { importSeed } from './seed';
import type { RequestNode } from '../shell/documents';

const seed = {
  format: 'velkin-seed',
  version: 1,
  extra: true,
  project: { name: 'Plan', slug: 'plan', notes: 'Read me', sourceRepos: ['git@x', ''], other: 1 },
  environments: [
    { name: 'Dev', kind: 'dev', variables: [{ key: 'token', value: 'abc', secret: true }, { key: 'empty', value: '', secret: true }, { key: 'url', value: 'http://x', evidence: 'env.ts' }] },
    { variables: [], color: 'red' },
  ],
  auth: { type: 'bearer', token: 'literal', notes: 'from login', evidence: 'auth.ts:3' },
  headers: [{ key: 'X-App', value: '1' }],
  tokenFlow: { loginRequest: 'API/Auth/Login', refreshRequest: 'API/Missing', extract: [{ from: 'body', path: '$.token', to: 'access_token' }], notes: 'rotates' },
  collections: [
    {
      name: 'API',
      items: [
        { type: 'folder', name: 'Auth', items: [{ type: 'request', name: 'Login', method: 'post', url: '/login?a=1', query: [{ key: 'q', value: '2' }], source: 'src/api.ts:42:7', confidence: 'sure', body: { mode: 'multipart', raw: '{"user":"x","pass":"y"}' }, auth: { type: 'apikey', name: 'X-Key', token: '{{key}}' } }] },
        { type: 'request', name: 'Bare', source: 'src/a.ts', body: { mode: 'weird' } },
        { type: 'link', name: 'Nope' },
      ],
    },
  ],
  unknowns: ['Who refreshes?', ''],
};

describe('seed import', () => {
  it('refuses files of another kind', () => {
    expect(() => importSeed('nope')).toThrow('Seed import: input is not valid JSON');
    expect(() => importSeed({ format: 'x' })).toThrow('Not a velkin-seed file');
    expect(() => importSeed({ format: 'velkin-seed', version: '1' })).toThrow('Unsupported velkin-seed version: 1');
  });

  it('builds the project, blanking literal secrets and joining the notes in order', () => {
    const { bundle, warnings } = importSeed('\ufeff' + JSON.stringify(seed));
    const data = bundle.project.data;
    expect(bundle.project.name).toBe('Plan');
    expect(data.sourceRepos).toEqual(['git@x']);
    expect(data.auth).toEqual({ type: 'bearer', token: '' });
    expect(data.notes).toBe('Read me\n\nAuth: from login; evidence: auth.ts:3\n\nToken flow: rotates\n\nUnknowns:\n- Who refreshes?');
    expect(bundle.environments.map((e) => [e.name, e.kind, e.sort])).toEqual([['Dev', 'other', 0], ['Environment 2', 'other', 1]]);
    expect(bundle.environments[0]!.variables).toEqual([
      { key: 'token', value: '', enabled: true, secret: true },
      { key: 'empty', value: '', enabled: true, secret: true },
      { key: 'url', value: 'http://x', enabled: true, description: 'env.ts' },
    ]);
    const login = bundle.nodes.find((n): n is RequestNode => n.name === 'Login')!;
    expect(login.data).toMatchObject({
      method: 'POST', url: '/login',
      params: [{ key: 'q', value: '2' }, { key: 'a', value: '1' }],
      source: { file: 'src/api.ts', line: 42, confidence: 'unknown' },
      auth: { type: 'apikey', key: 'X-Key', value: '{{key}}', in: 'header' },
      body: { mode: 'multipart', multipart: [{ key: 'user', value: '', kind: 'text' }, { key: 'pass', value: '' }] },
    });
    expect(bundle.nodes.find((n) => n.name === 'Bare')!.data).toMatchObject({ source: { file: 'src/a.ts' }, body: { mode: 'none' } });
    expect(data.tokenFlow).toEqual({ enabled: true, loginRequestId: login.id, extract: [{ from: 'body', path: '$.token', to: 'access_token' }], refreshOnStatus: [401] });
    expect(warnings.map((w) => `${w.severity} ${w.path}: ${w.message}`)).toEqual([
      'info seed: unknown field "extra" was not imported',
      'info project: unknown field "other" was not imported',
      'info auth: literal secret value in seed was blanked',
      'info environments/Dev: environment kind "dev" is not valid; set to other',
      'info environments/Dev.token: secret "token" value in seed was blanked',
      'info environments/1: unknown field "color" was not imported',
      'info API/Auth/Login: multipart body converted from a raw JSON template; field types are text',
      'info API/Auth/Login: confidence "sure" is not valid; set to unknown',
      'unsupported API/Bare: body mode "weird" is not supported; body dropped',
      'unsupported API/Nope: item type "link" is not supported; skipped',
      'lossy tokenFlow.refreshRequest: request "API/Missing" not found in collections',
    ]);
  });

  it('leaves a token flow without extract rules disabled', () => {
    const { bundle, warnings } = importSeed({ ...seed, tokenFlow: { loginRequest: 'API/Auth/Login', refreshOn: [403] } });
    expect(bundle.project.data.tokenFlow).toMatchObject({ enabled: false, refreshOnStatus: [403] });
    expect(warnings).toContainEqual({ path: 'tokenFlow', message: 'no extract rules; token flow left disabled', severity: 'info' });
  });
});
