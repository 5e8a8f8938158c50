// The auth editor of a request, folder or collection: the type, then the
// fields of that type; OAuth 2.0 with its grants and "Get new token".
import { useState, type ReactNode } from 'react';
import type { AuthConfig, AuthType, OAuth2GrantType, VariableRow } from '../shell/documents';
import { KeyValueEditor, VariableInput, type VariableHints } from '../shell/editors';
import { Button, Checkbox, Field, Segmented, toast } from '../shell/kit';
import { getNewToken, signIn, tokenVariableNames, type OAuth2Auth } from '../execution';
import { AUTH_TYPES, authDefaults } from './authTypes';
import { errorMessage } from './format';

type OAuth2 = Extract<AuthConfig, { type: 'oauth2' }>;

function Note({ children }: { children: ReactNode }) {
  return <p className="auth-note">{children}</p>;
}

function TextField({
  label,
  hint,
  value,
  vars,
  placeholder,
  onChange,
}: {
  label: string;
  hint?: string;
  value: string | undefined;
  vars?: VariableHints;
  placeholder?: string;
  onChange: (text: string) => void;
}) {
  return (
    <Field label={label} hint={hint}>
      <VariableInput value={value ?? ''} vars={vars} placeholder={placeholder} onChange={onChange} />
    </Field>
  );
}

const GRANTS: { value: OAuth2GrantType; label: string }[] = [
  { value: 'client_credentials', label: 'Client credentials' },
  { value: 'password', label: 'Password' },
  { value: 'authorization_code', label: 'Authorization code' },
  { value: 'refresh_token', label: 'Refresh token' },
];

function GetTokenButton({ auth, nodeId }: { auth: OAuth2; nodeId: string | null }) {
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    try {
      const record = auth as OAuth2Auth;
      await (auth.grantType === 'authorization_code' ? signIn(record, nodeId) : getNewToken(record, nodeId));
      toast(`Token stored in {{${tokenVariableNames(record).access}}}`, 'ok');
    } catch (err) {
      toast(`Couldn't get a token: ${errorMessage(err)}`, 'error');
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="auth-token-row">
      <Button variant="secondary" loading={busy} onClick={() => void run()}>
        Get new token
      </Button>
      <span className="auth-note">Tokens are reused until they expire and refreshed automatically when a refresh token exists.</span>
    </div>
  );
}

function OAuthForm({ auth, vars, nodeId, set }: { auth: OAuth2; vars?: VariableHints; nodeId: string | null; set: (patch: Partial<OAuth2>) => void }) {
  const code = auth.grantType === 'authorization_code';
  return (
    <div className="form-grid">
      <Field label="Grant type">
        <select className="select" value={auth.grantType} onChange={(e) => set({ grantType: e.currentTarget.value as OAuth2GrantType })}>
          {GRANTS.map((g) => (
            <option key={g.value} value={g.value}>
              {g.label}
            </option>
          ))}
        </select>
      </Field>
      <TextField label="Token URL" value={auth.tokenUrl} vars={vars} onChange={(tokenUrl) => set({ tokenUrl })} />
      {code ? <TextField label="Authorize URL" value={auth.authUrl} vars={vars} onChange={(authUrl) => set({ authUrl })} /> : null}
      {code ? (
        <TextField
          label="Redirect URI"
          hint="Must match the URI registered with the provider"
          value={auth.redirectUri}
          vars={vars}
          onChange={(redirectUri) => set({ redirectUri })}
        />
      ) : null}
      <TextField label="Client ID" value={auth.clientId} vars={vars} onChange={(clientId) => set({ clientId })} />
      <TextField
        label="Client secret"
        hint="Keep it in a secret variable"
        value={auth.clientSecret}
        vars={vars}
        onChange={(clientSecret) => set({ clientSecret })}
      />
      <TextField label="Scope" value={auth.scope} vars={vars} onChange={(scope) => set({ scope })} />
      <TextField label="Audience" value={auth.audience} vars={vars} onChange={(audience) => set({ audience })} />
      {auth.grantType === 'password' ? (
        <>
          <TextField label="Username" value={auth.username} vars={vars} onChange={(username) => set({ username })} />
          <TextField label="Password" value={auth.password} vars={vars} onChange={(password) => set({ password })} />
        </>
      ) : null}
      <div className="field">
        <span className="field-label">Send client credentials</span>
        <Segmented
          label="Client authentication"
          value={auth.clientAuth === 'basic' ? 'basic' : 'body'}
          options={[
            { value: 'body', label: 'In body' },
            { value: 'basic', label: 'Basic header' },
          ]}
          onChange={(clientAuth) => set({ clientAuth })}
        />
      </div>
      <TextField
        label="Token variable"
        hint="Access token is saved here; refresh token in <name>_refresh"
        value={auth.tokenVar}
        onChange={(tokenVar) => set({ tokenVar })}
      />
      <TextField label="Header prefix" value={auth.headerPrefix} vars={vars} onChange={(headerPrefix) => set({ headerPrefix })} />
      {code ? (
        <label className="check-line">
          <Checkbox label="Use PKCE" checked={auth.usePkce === true} onChange={(usePkce) => set({ usePkce })} /> Use PKCE (S256)
        </label>
      ) : null}
      <GetTokenButton auth={auth} nodeId={nodeId} />
    </div>
  );
}

export interface AuthPanelProps {
  auth: AuthConfig | undefined;
  onChange: (auth: AuthConfig) => void;
  vars?: VariableHints;
  /** False in the collection dialog: a collection cannot inherit. */
  allowInherit?: boolean;
  /** What "Inherit" would use. */
  inheritedFrom?: string;
  nodeId: string | null;
}

export function AuthPanel({ auth: given, onChange, vars, allowInherit = true, inheritedFrom, nodeId }: AuthPanelProps) {
  const auth: AuthConfig = given ?? { type: allowInherit ? 'inherit' : 'none' };
  const types = AUTH_TYPES.filter((t) => allowInherit || t.type !== 'inherit');
  const set = <T extends AuthConfig>(patch: Partial<T>) => onChange({ ...auth, ...patch } as AuthConfig);
  let fields: ReactNode = null;
  switch (auth.type) {
    case 'inherit':
      fields = <Note>{inheritedFrom ?? 'Uses the auth of the parent folder, collection or project.'}</Note>;
      break;
    case 'none':
      fields = <Note>No Authorization header is added. Inherited auth is ignored for this item.</Note>;
      break;
    case 'bearer':
      fields = (
        <div className="form-grid">
          <TextField
            label="Token"
            hint="Usually a variable set by your login request, e.g. {{access_token}}"
            value={auth.token}
            vars={vars}
            onChange={(token) => set({ token })}
          />
          <TextField label="Prefix" value={auth.prefix} placeholder="Bearer" vars={vars} onChange={(prefix) => set({ prefix })} />
        </div>
      );
      break;
    case 'apikey':
      fields = (
        <div className="form-grid">
          <TextField label="Key name" value={auth.key} vars={vars} onChange={(key) => set({ key })} />
          <TextField label="Key value" value={auth.value} vars={vars} onChange={(value) => set({ value })} />
          <div className="field">
            <span className="field-label">Add to</span>
            <Segmented
              label="Add API key to"
              value={auth.in === 'query' ? 'query' : 'header'}
              options={[
                { value: 'header', label: 'Header' },
                { value: 'query', label: 'Query params' },
              ]}
              onChange={(place) => set({ in: place })}
            />
          </div>
        </div>
      );
      break;
    case 'basic':
      fields = (
        <div className="form-grid">
          <TextField label="Username" value={auth.username} vars={vars} onChange={(username) => set({ username })} />
          <TextField
            label="Password"
            hint="Use a secret variable to keep it out of exports: {{password}}"
            value={auth.password}
            vars={vars}
            onChange={(password) => set({ password })}
          />
        </div>
      );
      break;
    case 'headers':
      fields = (
        <>
          <Note>Headers added to every request that uses this auth — client IDs, signatures, tenant keys.</Note>
          <KeyValueEditor
            ariaLabel="Auth headers"
            keyPlaceholder="Header"
            rows={auth.headers ?? []}
            vars={vars}
            onChange={(headers: VariableRow[]) => set({ headers })}
          />
        </>
      );
      break;
    case 'cookie':
      fields = (
        <>
          <Note>Sent as a Cookie header in addition to cookies stored in this project's cookie jar.</Note>
          <KeyValueEditor
            ariaLabel="Auth cookies"
            keyPlaceholder="Cookie"
            rows={auth.cookies ?? []}
            vars={vars}
            onChange={(cookies: VariableRow[]) => set({ cookies })}
          />
        </>
      );
      break;
    case 'oauth2':
      fields = <OAuthForm auth={auth} vars={vars} nodeId={nodeId} set={set} />;
      break;
  }
  return (
    <div className="auth-panel">
      <Field label="Type" className="auth-type">
        <select className="select" value={auth.type} onChange={(e) => onChange(authDefaults(e.currentTarget.value as AuthType))}>
          {types.map((t) => (
            <option key={t.type} value={t.type}>
              {t.label}
            </option>
          ))}
        </select>
      </Field>
      {fields}
    </div>
  );
}
