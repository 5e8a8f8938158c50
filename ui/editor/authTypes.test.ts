import { describe, expect, it } from 'vitest';
import {
  defaultCollectionData,
  defaultFolderData,
  defaultProjectData,
  defaultRequestData,
  type AuthConfig,
  type Node,
  type Project,
} from '../shell/documents';
import { authDefaults, authTypeLabel, inheritedAuthText } from './authTypes';

describe('auth types', () => {
  it.each([
    ['inherit', 'Inherit'],
    ['none', 'No auth'],
    ['bearer', 'Bearer token'],
    ['apikey', 'API key'],
    ['basic', 'Basic'],
    ['oauth2', 'OAuth 2.0'],
    ['headers', 'Custom headers'],
    ['cookie', 'Cookies'],
    ['hawk', 'hawk'],
  ])('%s reads %s', (type, label) => {
    expect(authTypeLabel({ type })).toBe(label);
  });

  it('gives each type its whole default record', () => {
    expect(authDefaults('bearer')).toEqual({ type: 'bearer', token: '{{access_token}}', prefix: 'Bearer' });
    expect(authDefaults('apikey')).toEqual({ type: 'apikey', key: 'X-API-Key', value: '{{api_key}}', in: 'header' });
    expect(authDefaults('basic')).toEqual({ type: 'basic', username: '', password: '' });
    expect(authDefaults('oauth2')).toEqual({
      type: 'oauth2',
      grantType: 'client_credentials',
      tokenUrl: '',
      clientId: '{{client_id}}',
      clientSecret: '{{client_secret}}',
      clientAuth: 'body',
      tokenVar: 'access_token',
      headerPrefix: 'Bearer',
    });
    expect(authDefaults('headers')).toEqual({ type: 'headers', headers: [] });
    expect(authDefaults('cookie')).toEqual({ type: 'cookie', cookies: [] });
    expect(authDefaults('inherit')).toEqual({ type: 'inherit' });
    expect(authDefaults('bearer')).not.toBe(authDefaults('bearer'));
  });
});

describe('inheritedAuthText', () => {
  const project = (auth: AuthConfig): Project => ({ id: 'p', name: 'Shop', sort: 0, data: { ...defaultProjectData(), auth } });
  const tree = (collection: AuthConfig, outer: AuthConfig, inner: AuthConfig): Record<string, Node> => ({
    c: { id: 'c', projectId: 'p', parentId: null, kind: 'collection', name: 'API', sort: 0, data: { ...defaultCollectionData(), auth: collection } },
    f1: { id: 'f1', projectId: 'p', parentId: 'c', kind: 'folder', name: 'Users', sort: 0, data: { ...defaultFolderData(), auth: outer } },
    f2: { id: 'f2', projectId: 'p', parentId: 'f1', kind: 'folder', name: 'Admin', sort: 0, data: { ...defaultFolderData(), auth: inner } },
    r: { id: 'r', projectId: 'p', parentId: 'f2', kind: 'request', name: 'List', sort: 0, data: defaultRequestData() },
  });
  const I: AuthConfig = { type: 'inherit' };
  const bearer: AuthConfig = { type: 'bearer', token: 't' };
  const basic: AuthConfig = { type: 'basic', username: 'u', password: 'p' };

  it.each<[string, Record<string, Node>, AuthConfig, string | null, string]>([
    ['the nearest folder wins', tree(bearer, basic, { type: 'apikey', key: 'k', value: 'v', in: 'header' }), basic, 'r',
      'Inherits API key from folder “Admin”.'],
    ['an outer folder', tree(bearer, basic, I), I, 'r', 'Inherits Basic from folder “Users”.'],
    ['a folder set to none stops inheritance', tree(bearer, { type: 'none' }, I), basic, 'r', 'Inherits No auth from folder “Users”.'],
    ['the collection', tree(bearer, I, I), basic, 'r', 'Inherits Bearer token from collection “API”.'],
    ['the project', tree(I, I, I), basic, 'r', 'Inherits Basic from project “Shop”.'],
    ['a project with none gives nothing', tree(I, I, I), { type: 'none' }, 'r',
      'Nothing to inherit — no folder, collection or project auth is set.'],
    ['an unsaved request looks at the project only', tree(bearer, I, I), { type: 'oauth2', grantType: 'password', tokenUrl: '', clientId: '', clientSecret: '', clientAuth: 'body', tokenVar: '', headerPrefix: '' }, null,
      'Inherits OAuth 2.0 from project “Shop”.'],
    ['a folder reads its own parents', tree(bearer, basic, I), I, 'f2', 'Inherits Basic from folder “Users”.'],
  ])('%s', (_, nodes, projectAuth, nodeId, text) => {
    expect(inheritedAuthText(nodeId, nodes, project(projectAuth))).toBe(text);
  });
});
