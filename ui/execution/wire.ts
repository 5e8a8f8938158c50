// The records that cross to the engine's `http.send`: the request going in and
// the response or send error coming back.
import { newId } from '../shell/documents';

/** A header as the engine takes and gives it: name, then value; a name may repeat. */
export type HeaderPair = [string, string];

export interface WirePart {
  name: string;
  text?: string | null;
  /** Present for a file part: the file's bytes are sent and `text` is ignored. */
  filePath?: string | null;
  contentType?: string | null;
}

export type WireBody =
  | { kind: 'none' }
  | { kind: 'text'; text: string }
  | { kind: 'form'; fields: HeaderPair[] }
  | { kind: 'multipart'; parts: WirePart[] }
  | { kind: 'file'; path: string };

/** The settings of a send that callers choose per project or per request. */
export interface WireSettings {
  timeoutMs?: number;
  followRedirects?: boolean;
  maxRedirects?: number;
  verifyTls?: boolean;
  caCertPath?: string | null;
  proxyUrl?: string | null;
}

export interface WireRequest extends WireSettings {
  id: string;
  projectId: string;
  method: string;
  url: string;
  headers: HeaderPair[];
  body: WireBody;
  sendCookies?: boolean;
  storeCookies?: boolean;
}

export interface ResponseTiming {
  totalMs: number;
  ttfbMs: number;
  downloadMs: number;
}

export interface WireCookie {
  name: string;
  value: string;
  domain?: string;
  path?: string;
  expires?: string;
  httpOnly?: boolean;
  secure?: boolean;
}

export interface WireResponse {
  id: string;
  status: number;
  statusText: string;
  httpVersion: string;
  /** Names in lower case. */
  headers: HeaderPair[];
  cookies: WireCookie[];
  bodyText?: string;
  bodyBase64?: string;
  bodySize: number;
  truncated: boolean;
  contentType: string | null;
  url: string;
  redirects: string[];
  timing: ResponseTiming;
  remoteAddr: string | null;
}

/** A failed exchange: the engine's kind ("timeout", "dns", "cancelled", ...) and message. */
export interface SendError {
  kind: string;
  message: string;
}

/** What `http.send` answers. */
export type SendAnswer = { ok: WireResponse; err?: undefined } | { err: SendError; ok?: undefined };

/** Sends one request the way `http.send` does. */
export type SendFn = (request: WireRequest) => Promise<SendAnswer>;

export interface WireRequestParts {
  projectId: string;
  method: string;
  url: string;
  headers: HeaderPair[];
  body: WireBody;
}

/** A wire request with a fresh id and the given settings, cookies sent and stored. */
export function buildWireRequest(parts: WireRequestParts, settings: WireSettings = {}): WireRequest {
  return {
    id: newId(),
    projectId: parts.projectId,
    method: parts.method,
    url: parts.url,
    headers: parts.headers,
    body: parts.body,
    timeoutMs: settings.timeoutMs,
    followRedirects: settings.followRedirects,
    maxRedirects: settings.maxRedirects,
    verifyTls: settings.verifyTls,
    caCertPath: settings.caCertPath,
    proxyUrl: settings.proxyUrl,
    sendCookies: true,
    storeCookies: true,
  };
}
