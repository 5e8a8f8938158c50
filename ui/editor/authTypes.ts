// Auth types as the editors offer them: their labels, the record each starts
// from, and the sentence that says what "Inherit" would use.
import type { AuthConfig, AuthType, Node, Project } from '../shell/documents';
import { nodeAncestors } from '../shell/workspace';

export const AUTH_TYPES: readonly { type: AuthType; label: string }[] = [
  { type: 'inherit', label: 'Inherit' },
  { type: 'none', label: 'No auth' },
  { type: 'bearer', label: 'Bearer token' },
  { type: 'apikey', label: 'API key' },
  { type: 'basic', label: 'Basic' },
  { type: 'oauth2', label: 'OAuth 2.0' },
  { type: 'headers', label: 'Custom headers' },
  { type: 'cookie', label: 'Cookies' },
];

/** The name other views give an auth record's type; a type without a label shows as itself. */
export function authTypeLabel(auth: { type: string } | null | undefined): string {
  const type = auth?.type ?? 'none';
  return AUTH_TYPES.find((t) => t.type === type)?.label ?? type;
}

/** The whole record a newly chosen type starts from. */
export function authDefaults(type: AuthType): AuthConfig {
  switch (type) {
    case 'inherit':
    case 'none':
      return { type };
    case 'bearer':
      return { type, token: '{{access_token}}', prefix: 'Bearer' };
    case 'apikey':
      return { type, key: 'X-API-Key', value: '{{api_key}}', in: 'header' };
    case 'basic':
      return { type, username: '', password: '' };
    case 'oauth2':
      return {
        type,
        grantType: 'client_credentials',
        tokenUrl: '',
        clientId: '{{client_id}}',
        clientSecret: '{{client_secret}}',
        clientAuth: 'body',
        tokenVar: 'access_token',
        headerPrefix: 'Bearer',
      };
    case 'headers':
      return { type, headers: [] };
    case 'cookie':
      return { type, cookies: [] };
  }
}

/**
 * What "Inherit" would use for the node: the nearest folder or collection
 * whose auth does not inherit, else the project's auth unless it is none.
 */
export function inheritedAuthText(
  nodeId: string | null | undefined,
  nodes: Record<string, Node>,
  project: Pick<Project, 'name' | 'data'> | null | undefined,
): string {
  const ancestors = nodeId ? nodeAncestors(nodes, nodeId).reverse() : [];
  for (const node of ancestors) {
    if (node.kind === 'request') continue;
    const auth = node.data?.auth;
    if (auth && auth.type !== 'inherit') return `Inherits ${authTypeLabel(auth)} from ${node.kind} “${node.name}”.`;
  }
  const projectAuth = project?.data?.auth;
  if (project && projectAuth && projectAuth.type !== 'inherit' && projectAuth.type !== 'none') {
    return `Inherits ${authTypeLabel(projectAuth)} from project “${project.name}”.`;
  }
  return 'Nothing to inherit — no folder, collection or project auth is set.';
}
