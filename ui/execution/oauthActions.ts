// The auth editor's "Get new token": a fresh OAuth 2.0 token for the grant,
// or the authorization-code sign-in through the user's browser. Either way
// the token variables it wrote are saved like a run's.
import { callBackend } from '../shell/bridge';
import { openUrl } from '../shell/host/opener';
import { prompt } from '../shell/kit';
import { currentProject, workspaceStore } from '../shell/workspace';
import type { AuthContext } from './auth';
import { editorVariableScope } from './editorScope';
import { authorizeUrl, exchangeCode, oauth2Token, tokenVariableNames, type OAuth2Auth } from './oauth2';
import { persistVariableChanges, type RunOrigin } from './persist';
import type { SendAnswer } from './wire';

export const SIGN_IN_PROMPT = {
  title: 'Finish signing in',
  message: 'Sign in in your browser. When it redirects, copy the full redirect URL (or just the code) and paste it here.',
  placeholder: 'https://app.example.com/callback?code=…&state=…',
  confirmLabel: 'Exchange code',
};

/** What the OAuth 2.0 client needs for a node: its editor scope, the engine, the clock and the project's send settings. */
export function oauthContext(nodeId: string | null): AuthContext {
  const state = workspaceStore.getState();
  const project = currentProject(state);
  const settings = project?.data?.settings;
  return {
    scope: editorVariableScope(state, nodeId),
    warn: () => {},
    send: (wire) => callBackend<SendAnswer>('http.send', wire),
    now: () => Date.now(),
    projectId: project?.id ?? '',
    defaults: {
      timeoutMs: settings?.defaultTimeoutMs,
      followRedirects: settings?.followRedirects,
      maxRedirects: settings?.maxRedirects,
      verifyTls: settings?.verifyTls,
      caCertPath: settings?.caCertPath || null,
      proxyUrl: settings?.proxyUrl || null,
    },
  };
}

function rejectionMessage(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === 'string') return err;
  const message = (err as { message?: unknown } | null)?.message;
  return typeof message === 'string' ? message : String(err);
}

function origin(): RunOrigin {
  const { projectId, envId } = workspaceStore.getState();
  return { projectId, envId };
}

/** Fetches a new token for the grant (a stored refresh token is still tried first) and saves it. */
export async function getNewToken(auth: OAuth2Auth, nodeId: string | null): Promise<string> {
  const noted = origin();
  const context = oauthContext(nodeId);
  const { expiresAt } = tokenVariableNames(auth);
  context.scope.unset('environment', expiresAt);
  context.scope.unset('runtime', expiresAt);
  const token = await oauth2Token(auth, context);
  await persistVariableChanges(context.scope.changes, nodeId, noted);
  return token;
}

/** The authorization code of a pasted redirect URL, or the pasted text itself. */
export function codeFromRedirect(answer: string, state: string): string {
  const text = answer.trim();
  let url: URL | undefined;
  try {
    url = new URL(text);
  } catch {
    url = undefined;
  }
  if (!url) return text;
  const returned = url.searchParams.get('state');
  if (returned !== null && returned !== state) {
    throw new Error("State mismatch — the redirect doesn't belong to this sign-in");
  }
  return url.searchParams.get('code') ?? '';
}

/** The authorization-code sign-in: the browser opens, the user pastes where it redirected, the code is exchanged. */
export async function signIn(auth: OAuth2Auth, nodeId: string | null): Promise<string> {
  const noted = origin();
  const context = oauthContext(nodeId);
  const authorization = await authorizeUrl(auth, context.scope);
  try {
    await openUrl(authorization.url);
  } catch (err) {
    // Nothing opened, so there is nothing to finish signing in to.
    throw new Error(rejectionMessage(err), { cause: err });
  }
  const answer = await prompt(SIGN_IN_PROMPT);
  if (answer === null) throw new Error('Sign-in cancelled');
  const code = codeFromRedirect(answer, authorization.state);
  if (code === '') throw new Error('No authorization code found');
  const token = await exchangeCode(auth, code, authorization.codeVerifier, context);
  await persistVariableChanges(context.scope.changes, nodeId, noted);
  return token;
}
