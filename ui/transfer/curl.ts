// curl command lines: read one (POSIX-shell or Windows cmd quoting) into a
// request, and write a request as a command that makes curl send what the
// engine sends. Nothing is ever read from disk: "@file" arguments become
// references or issues.
import { defaultRequestData, defaultScripts, newId } from '../shell/documents';
import type { AuthConfig, MultipartRow, RequestBody, RequestData, RequestSettings, VariableRow } from '../shell/documents';
// The worker imports this file: take only the pure modules, never the barrel.
import { encodeOnce, fillPathParams, parseQuery, serializeQuery, splitUrl } from '../execution/url';
import { makeIssueSink } from './read';
import type { ImportIssue, IssueSink } from './read';

const PATH = 'curl';

// ---- quoting rules -----------------------------------------------------------

/** "cmd" when the text holds a caret before a line end or one of { } " \ & | < >. */
export function detectShell(text: string): 'bash' | 'cmd' {
  return /\^(\r?\n|[{}"\\&|<>])/.test(text) ? 'cmd' : 'bash';
}

const BLANKS = new Set([' ', '\t', '\n', '\r']);

function hexCode(text: string, digits: number): [string, number] {
  const hex = text.slice(0, digits);
  if (hex.length === digits && /^[0-9A-Fa-f]+$/.test(hex)) return [String.fromCodePoint(parseInt(hex, 16)), digits];
  // Not hexadecimal: the escape letter stands for itself.
  return ['', 0];
}

/** The arguments of a POSIX-shell command line. */
export function tokenizeBash(text: string): string[] {
  const args: string[] = [];
  let current = '';
  let started = false;
  const end = () => {
    if (started) args.push(current);
    current = '';
    started = false;
  };
  let i = 0;
  while (i < text.length) {
    const c = text[i]!;
    if (BLANKS.has(c)) {
      end();
      i++;
    } else if (c === '\\') {
      if (text[i + 1] === '\n') i += 2;
      else if (text[i + 1] === '\r' && text[i + 2] === '\n') i += 3;
      else if (i + 1 >= text.length) i++;
      else {
        current += text[i + 1];
        started = true;
        i += 2;
      }
    } else if (c === "'") {
      const close = text.indexOf("'", i + 1);
      const stop = close < 0 ? text.length : close;
      current += text.slice(i + 1, stop);
      started = true;
      i = stop + 1;
    } else if (c === '$' && text[i + 1] === "'") {
      started = true;
      i += 2;
      while (i < text.length && text[i] !== "'") {
        const d = text[i]!;
        if (d !== '\\' || i + 1 >= text.length) {
          current += d;
          i++;
          continue;
        }
        const e = text[i + 1]!;
        i += 2;
        const simple: Record<string, string> = { n: '\n', t: '\t', r: '\r', a: '\x07', b: '\b', f: '\f', v: '\v', e: '\x1b' };
        if (Object.prototype.hasOwnProperty.call(simple, e)) current += simple[e];
        else if (e === 'x' || e === 'u') {
          const [ch, used] = hexCode(text.slice(i), e === 'x' ? 2 : 4);
          if (used > 0) {
            current += ch;
            i += used;
          } else current += e;
        } else current += e;
      }
      i++;
    } else if (c === '"') {
      started = true;
      i++;
      while (i < text.length && text[i] !== '"') {
        const d = text[i]!;
        if (d === '\\' && i + 1 < text.length) {
          const e = text[i + 1]!;
          if (e === '\n') {
            i += 2;
            continue;
          }
          if (e === '"' || e === '\\' || e === '$' || e === '`') {
            current += e;
            i += 2;
            continue;
          }
        }
        current += d;
        i++;
      }
      i++;
    } else {
      current += c;
      started = true;
      i++;
    }
  }
  end();
  return args;
}

/** The arguments of a Windows cmd command line. */
export function tokenizeCmd(text: string): string[] {
  // Pass 1: carets make the next character literal; a caret before a line end continues the line.
  const chars: Array<{ c: string; literal: boolean }> = [];
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    if (c !== '^') {
      chars.push({ c, literal: false });
      continue;
    }
    if (text[i + 1] === '\n') i += 1;
    else if (text[i + 1] === '\r' && text[i + 2] === '\n') i += 2;
    else if (i + 1 < text.length) {
      chars.push({ c: text[i + 1]!, literal: true });
      i += 1;
    }
  }
  // Pass 2: quotes and white space. A literal quote that begins an argument
  // opens a span (as browsers write ^"…^") closed by the next literal quote.
  const args: string[] = [];
  let current = '';
  let started = false;
  let quoted = false;
  let caretSpan = false;
  for (let i = 0; i < chars.length; i++) {
    const { c, literal } = chars[i]!;
    if (c === '\\' && chars[i + 1]?.c === '"') {
      current += '"';
      started = true;
      i++;
    } else if (c === '"' && !literal) {
      quoted = !quoted;
      started = true;
    } else if (c === '"' && literal && !started && !quoted) {
      caretSpan = true;
      started = true;
    } else if (c === '"' && literal && caretSpan) {
      caretSpan = false;
    } else if (BLANKS.has(c) && !literal && !quoted && !caretSpan) {
      if (started) args.push(current);
      current = '';
      started = false;
    } else {
      current += c;
      started = true;
    }
  }
  if (started) args.push(current);
  return args;
}

// ---- reading a command ---------------------------------------------------------

interface ParseState {
  method?: string;
  url?: string;
  head: boolean;
  get: boolean;
  json: boolean;
  headers: VariableRow[];
  data: string[];
  dataFile?: string;
  urlencode: VariableRow[];
  forms: MultipartRow[];
  cookie?: string;
  basic?: { username: string; password: string };
  bearer?: string;
  settings: RequestSettings;
}

const LONG_WITH_VALUE = new Map<string, string>([
  ['--request', 'X'],
  ['--header', 'H'],
  ['--data', 'd'],
  ['--data-ascii', 'd'],
  ['--data-binary', 'd'],
  ['--data-raw', 'data-raw'],
  ['--data-urlencode', 'data-urlencode'],
  ['--form', 'F'],
  ['--form-string', 'form-string'],
  ['--user', 'u'],
  ['--oauth2-bearer', 'oauth2-bearer'],
  ['--cookie', 'b'],
  ['--user-agent', 'A'],
  ['--referer', 'e'],
  ['--max-time', 'm'],
  ['--max-redirs', 'max-redirs'],
  ['--url', 'url'],
  ...[
    '--output',
    '--proxy',
    '--cookie-jar',
    '--cacert',
    '--cert',
    '--key',
    '--connect-timeout',
    '--retry',
    '--retry-delay',
    '--resolve',
    '--write-out',
    '--interface',
    '--limit-rate',
    '--max-filesize',
    '--range',
    '--unix-socket',
    '--ciphers',
    '--proxy-user',
    '--dns-servers',
    '--expect100-timeout',
  ].map((name): [string, string] => [name, 'ignored']),
]);

const SHORT_WITH_VALUE = new Set('HXdFubAemoxcTCrtwEKYyzUPQ'.split(''));
const SHORT_IGNORED_VALUE = new Set('oxcTCrtwEKYyzUPQ'.split(''));
const QUIET_FLAGS = new Set([
  '-s', '-S', '-v', '-f', '-g', '-#', '-N', '-O',
  '--silent', '--show-error', '--verbose', '--fail', '--fail-with-body', '--globoff', '--progress-bar',
  '--no-progress-meter', '--no-keepalive', '--http1.1', '--http2', '--http2-prior-knowledge', '--tlsv1.2',
  '--tlsv1.3', '--ipv4', '--ipv6', '--path-as-is', '--remote-name',
]);
const FLAGS = new Map<string, string>([
  ['-I', 'head'],
  ['--head', 'head'],
  ['-G', 'get'],
  ['--get', 'get'],
  ['-L', 'location'],
  ['--location', 'location'],
  ['-k', 'insecure'],
  ['--insecure', 'insecure'],
  ['--compressed', 'compressed'],
]);

const TOKEN = /^[A-Za-z0-9`!#$%&'*+.^_|~-]+$/;
const SHELL_OPERATORS = new Set(['&&', '||', ';', '|', '&']);

function enabledHeader(rows: VariableRow[], name: string): VariableRow | undefined {
  const lower = name.toLowerCase();
  return rows.find((r) => r.enabled && r.key.toLowerCase() === lower);
}

function headerRow(value: string, s: ParseState, sink: IssueSink): void {
  const at = value.indexOf(':');
  if (at >= 0) {
    s.headers.push({ key: value.slice(0, at).trim(), value: value.slice(at + 1).trim(), enabled: true });
  } else if (value.trimEnd().endsWith(';')) {
    s.headers.push({ key: value.trimEnd().slice(0, -1).trim(), value: '', enabled: true });
  } else {
    s.headers.push({ key: value.trim(), value: '', enabled: true });
    sink.add(PATH, `header "${value}" has no ':'; imported with an empty value`, 'lossy');
  }
}

function formPart(text: string, literal: boolean, s: ParseState, sink: IssueSink): void {
  const eq = text.indexOf('=');
  const name = eq < 0 ? text : text.slice(0, eq);
  const rest = eq < 0 ? '' : text.slice(eq + 1);
  const isFile = !literal && (rest.startsWith('@') || rest.startsWith('<'));
  if (!literal && rest.startsWith('<')) {
    sink.add(PATH, `-F ${name}=<file: contents are not read; kept as a file part`, 'lossy');
  }
  const pieces = rest.split(';');
  const first = pieces[0] ?? '';
  const part: MultipartRow = { id: newId(), key: name, value: isFile ? first.slice(1) : first, kind: isFile ? 'file' : 'text', enabled: true };
  for (const piece of pieces.slice(1)) {
    const trimmed = piece.trim();
    if (trimmed.startsWith('type=')) part.contentType = trimmed.slice(5).trim();
  }
  s.forms.push(part);
}

/** Applies one option that takes a value; `name` is its canonical letter or word. */
function applyValue(option: string, shown: string, value: string, s: ParseState, sink: IssueSink): void {
  switch (option) {
    case 'X': {
      const method = value.toUpperCase();
      if (TOKEN.test(method)) s.method = method;
      else sink.add(PATH, `invalid method "${value}" ignored`, 'unsupported');
      return;
    }
    case 'H':
      if (value.startsWith('@')) sink.add(PATH, 'header file (@file) not read', 'unsupported');
      else headerRow(value, s, sink);
      return;
    case 'd':
      if (value.startsWith('@')) s.dataFile = value.slice(1);
      else s.data.push(value);
      return;
    case 'data-raw':
      s.data.push(value);
      return;
    case 'data-urlencode': {
      if (value.startsWith('@')) {
        sink.add(PATH, '--data-urlencode @file not read', 'unsupported');
        return;
      }
      const eq = value.indexOf('=');
      if (eq < 0) s.urlencode.push({ key: '', value, enabled: true });
      else s.urlencode.push({ key: value.slice(0, eq), value: value.slice(eq + 1), enabled: true });
      return;
    }
    case 'F':
      formPart(value, false, s, sink);
      return;
    case 'form-string':
      formPart(value, true, s, sink);
      return;
    case 'u': {
      const colon = value.indexOf(':');
      s.basic = colon < 0 ? { username: value, password: '' } : { username: value.slice(0, colon), password: value.slice(colon + 1) };
      return;
    }
    case 'oauth2-bearer':
      s.bearer = value;
      return;
    case 'b':
      if (value.includes('=')) s.cookie = value;
      else sink.add(PATH, `cookie file "${value}" not read`, 'unsupported');
      return;
    case 'A':
      s.headers.push({ key: 'User-Agent', value, enabled: true });
      return;
    case 'e':
      s.headers.push({ key: 'Referer', value, enabled: true });
      return;
    case 'm': {
      const seconds = Number(value);
      if (value.trim() !== '' && Number.isFinite(seconds) && seconds > 0) s.settings.timeoutMs = Math.round(seconds * 1000);
      else sink.add(PATH, `invalid --max-time "${value}"`, 'unsupported');
      return;
    }
    case 'max-redirs': {
      const n = Number(value);
      if (value.trim() !== '' && Number.isFinite(n) && n >= 0) s.settings.maxRedirects = n;
      return;
    }
    case 'url':
      if (s.url === undefined) s.url = value;
      else sink.add(PATH, `extra URL "${value}" ignored`, 'unsupported');
      return;
    default:
      sink.add(PATH, `option ${shown} is not supported and was ignored`, 'unsupported');
  }
}

function applyFlag(flag: string, s: ParseState, sink: IssueSink): void {
  switch (flag) {
    case 'head':
      s.head = true;
      return;
    case 'get':
      s.get = true;
      return;
    case 'location':
      s.settings.followRedirects = true;
      return;
    case 'insecure':
      s.settings.verifyTls = false;
      sink.add(PATH, 'TLS certificate verification disabled for this request (-k)', 'lossy');
      return;
    case 'compressed':
      sink.add(PATH, '--compressed: the engine negotiates encodings itself; no header imported', 'info');
      return;
  }
}

function splitPairs(text: string): VariableRow[] {
  return text
    .split('&')
    .filter((p) => p !== '')
    .map((p) => {
      const eq = p.indexOf('=');
      return eq < 0 ? { key: p, value: '', enabled: true } : { key: p.slice(0, eq), value: p.slice(eq + 1), enabled: true };
    });
}

function formDecode(text: string): string {
  const spaced = text.replace(/\+/g, ' ');
  try {
    return decodeURIComponent(spaced);
  } catch {
    return text;
  }
}

function bodyOf(s: ParseState, sink: IssueSink): RequestBody {
  const contentType = (enabledHeader(s.headers, 'content-type')?.value ?? '').toLowerCase();
  if (s.forms.length > 0) {
    if (s.data.length > 0 || s.urlencode.length > 0) sink.add(PATH, '-F and -d were both given; -d data dropped', 'lossy');
    return { mode: 'multipart', multipart: s.forms };
  }
  if (s.dataFile !== undefined) {
    sink.add(PATH, `file body @${s.dataFile} is not read; imported as a binary file reference`, 'lossy');
    return { mode: 'binary', binaryPath: s.dataFile };
  }
  const joined = s.data.join('&');
  if (joined === '' && s.urlencode.length === 0) return { mode: 'none' };
  if (contentType.includes('application/x-www-form-urlencoded') || (s.urlencode.length > 0 && joined === '')) {
    const rows = splitPairs(joined).map((r) => ({ ...r, key: formDecode(r.key), value: formDecode(r.value) }));
    return { mode: 'form', form: [...rows, ...s.urlencode] };
  }
  if (s.json || contentType.includes('json')) return { mode: 'json', raw: joined };
  if (contentType.includes('xml')) return { mode: 'xml', raw: joined };
  return { mode: 'text', raw: joined };
}

/** A curl command line as one request and its issues; throws when it names no URL. */
export function importCurl(
  text: string,
  options: { shell?: 'auto' | 'bash' | 'cmd' } = {},
): { request: RequestData; warnings: ImportIssue[] } {
  const shell = options.shell ?? 'auto';
  const input = text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
  const rules = shell === 'auto' ? detectShell(input) : shell;
  const args = rules === 'cmd' ? tokenizeCmd(input) : tokenizeBash(input);
  const sink = makeIssueSink();
  const s: ParseState = { head: false, get: false, json: false, headers: [], data: [], urlencode: [], forms: [], settings: {} };
  const positional: string[] = [];
  let i = 0;
  if (args.length > 0 && /^curl(\.exe)?$/i.test(args[0]!)) i = 1;
  else sink.add(PATH, 'input does not start with curl; parsing anyway', 'info');
  for (; i < args.length; i++) {
    const arg = args[i]!;
    if (SHELL_OPERATORS.has(arg)) {
      sink.add(PATH, `shell operator "${arg}": only the first command is imported`, 'unsupported');
      break;
    }
    if (arg.startsWith('--')) {
      const option = LONG_WITH_VALUE.get(arg);
      if (option !== undefined) {
        const value = args[i + 1] ?? '';
        i++;
        applyValue(option, arg, value, s, sink);
      } else if (arg === '--json') {
        s.data.push(args[i + 1] ?? '');
        s.json = true;
        i++;
      } else if (FLAGS.has(arg)) {
        applyFlag(FLAGS.get(arg)!, s, sink);
      } else if (!QUIET_FLAGS.has(arg)) {
        const next = args[i + 1];
        if (next !== undefined && !next.startsWith('-') && !next.includes('://')) {
          sink.add(PATH, `option ${arg} is not supported; its value "${next}" was ignored`, 'unsupported');
          i++;
        } else {
          sink.add(PATH, `option ${arg} is not supported and was ignored`, 'unsupported');
        }
      }
      continue;
    }
    if (arg.startsWith('-') && arg.length > 1) {
      for (let j = 1; j < arg.length; j++) {
        const letter = arg[j]!;
        if (SHORT_WITH_VALUE.has(letter)) {
          let value = arg.slice(j + 1);
          if (value === '') {
            value = args[i + 1] ?? '';
            i++;
          }
          applyValue(SHORT_IGNORED_VALUE.has(letter) ? 'ignored' : letter, `-${letter}`, value, s, sink);
          break;
        }
        const flag = FLAGS.get(`-${letter}`);
        if (flag !== undefined) applyFlag(flag, s, sink);
        else if (!QUIET_FLAGS.has(`-${letter}`)) {
          sink.add(PATH, `option -${letter} is not supported and was ignored`, 'unsupported');
        }
      }
      continue;
    }
    positional.push(arg);
  }
  const extra = s.url === undefined ? positional.slice(1) : positional;
  if (s.url === undefined && positional.length > 0) s.url = positional[0];
  for (const arg of extra) sink.add(PATH, `extra argument "${arg}" ignored`, 'unsupported');
  if (s.url === undefined) throw new Error('No URL found in cURL command');

  const headers = [...s.headers];
  if (s.cookie !== undefined) headers.push({ key: 'Cookie', value: s.cookie, enabled: true });
  if (s.json) {
    if (!enabledHeader(headers, 'content-type')) headers.push({ key: 'Content-Type', value: 'application/json', enabled: true });
    if (!enabledHeader(headers, 'accept')) headers.push({ key: 'Accept', value: 'application/json', enabled: true });
  }
  s.headers = headers;
  const hasBody = s.data.length > 0 || s.urlencode.length > 0 || s.forms.length > 0 || s.dataFile !== undefined;
  const q = s.url.indexOf('?');
  const url = q < 0 ? s.url : s.url.slice(0, q);
  const params = q < 0 ? [] : splitPairs(s.url.slice(q + 1));
  let body: RequestBody = { mode: 'none' };
  if (hasBody && s.get) {
    params.push(...splitPairs(s.data.join('&')));
    params.push(...s.urlencode.map((r) => ({ ...r, value: encodeURIComponent(r.value) })));
  } else if (hasBody) {
    body = bodyOf(s, sink);
    if (body.mode === 'text' && !enabledHeader(headers, 'content-type')) {
      headers.push({ key: 'Content-Type', value: 'application/x-www-form-urlencoded', enabled: true });
      sink.add(PATH, 'Content-Type defaulted to application/x-www-form-urlencoded (curl default)', 'info');
    }
  }
  const auth: AuthConfig = s.basic
    ? { type: 'basic', username: s.basic.username, password: s.basic.password }
    : s.bearer !== undefined
      ? { type: 'bearer', token: s.bearer }
      : { type: 'none' };
  const method = s.method ?? (s.head ? 'HEAD' : hasBody && !s.get ? 'POST' : 'GET');
  const request = defaultRequestData({
    protocol: 'http',
    method,
    url,
    params,
    pathParams: [],
    headers,
    body,
    auth,
    scripts: defaultScripts(),
    settings: s.settings,
  });
  return { request, warnings: sink.list };
}

// ---- writing a command ------------------------------------------------------------

/** A value in single quotes, each inner single quote written '\''. */
export function shellQuote(value: string): string {
  return `'${value.replace(/'/g, "'\\''")}'`;
}

/** The content type the send path gives a body mode when no Content-Type header is set. */
export const DEFAULT_CONTENT_TYPES: Partial<Record<RequestBody['mode'], string>> = {
  json: 'application/json',
  text: 'text/plain',
  xml: 'application/xml',
  form: 'application/x-www-form-urlencoded',
  graphql: 'application/json',
  binary: 'application/octet-stream',
};

/** The shortest decimal of a number of milliseconds as seconds. */
function seconds(ms: number): string {
  return String(ms / 1000);
}

function headerLine(key: string, value: string): string {
  // curl drops a header written with an empty value; "name;" sends it empty.
  return value === '' ? `--header ${shellQuote(`${key};`)}` : `--header ${shellQuote(`${key}: ${value}`)}`;
}

/**
 * A request as a multi-line curl command in POSIX-shell quoting. The request
 * comes with its effective headers and auth merged; `resolve` fills its
 * variable references.
 */
export function exportCurl(request: RequestData, resolve: (text: string) => string = (t) => t): string {
  const comments: string[] = [];
  const options: string[] = [];
  const extraQuery: string[] = [];
  const headerNames: string[] = [];
  const addHeader = (key: string, value: string) => {
    headerNames.push(key.toLowerCase());
    options.push(headerLine(key, value));
  };
  const auth = request.auth;
  switch (auth?.type) {
    case 'basic':
      options.push(`--user ${shellQuote(`${resolve(auth.username ?? '')}:${resolve(auth.password ?? '')}`)}`);
      break;
    case 'bearer':
      addHeader('Authorization', `${resolve(auth.prefix ?? 'Bearer')} ${resolve(auth.token ?? '')}`);
      break;
    case 'apikey':
      if (auth.in === 'header') addHeader(resolve(auth.key ?? ''), resolve(auth.value ?? ''));
      else extraQuery.push(`${encodeOnce(resolve(auth.key ?? ''))}=${encodeOnce(resolve(auth.value ?? ''))}`);
      break;
    case 'cookie': {
      const cookies = (auth.cookies ?? []).filter((c) => c.enabled && c.key !== '');
      if (cookies.length > 0) {
        options.push(`--cookie ${shellQuote(cookies.map((c) => `${resolve(c.key)}=${resolve(c.value)}`).join('; '))}`);
      }
      break;
    }
    case 'headers':
      for (const row of auth.headers ?? []) if (row.enabled && row.key !== '') addHeader(resolve(row.key), resolve(row.value));
      break;
    case 'oauth2':
      comments.push('# OAuth2 auth is not exported; attach the token manually');
      break;
  }
  const settings = request.settings ?? {};
  if (settings.verifyTls === false) options.push('--insecure');
  if (settings.followRedirects === true) options.push('--location');
  if (settings.timeoutMs !== undefined && settings.timeoutMs !== 0) options.push(`--max-time ${seconds(settings.timeoutMs)}`);

  const body = request.body ?? { mode: 'none' };
  const bodyLines: string[] = [];
  const rawBlank = (raw: string | undefined) => (raw ?? '').trim() === '';
  switch (body.mode) {
    case 'json':
    case 'text':
    case 'xml':
      // The engine sends a body of only white space as no body.
      if (!rawBlank(body.raw)) bodyLines.push(`--data-raw ${shellQuote(resolve(body.raw ?? ''))}`);
      break;
    case 'form': {
      const rows = (body.form ?? []).filter((r) => r.enabled);
      if (rows.length > 0) {
        const text = rows
          .map((r) => `${encodeURIComponent(resolve(r.key))}=${encodeURIComponent(resolve(r.value))}`)
          .join('&');
        bodyLines.push(`--data-raw ${shellQuote(text)}`);
      }
      break;
    }
    case 'multipart':
      for (const part of body.multipart ?? []) {
        if (!part.enabled) continue;
        const key = resolve(part.key);
        if (part.kind === 'file') {
          const type = part.contentType ? `;type=${resolve(part.contentType)}` : '';
          bodyLines.push(`--form ${shellQuote(`${key}=@${resolve(part.value)}${type}`)}`);
        } else {
          const value = resolve(part.value);
          // A value curl would read as a file name or as part options goes in literally.
          const literal = value.startsWith('@') || value.startsWith('<') || value.includes(';');
          bodyLines.push(`${literal ? '--form-string' : '--form'} ${shellQuote(`${key}=${value}`)}`);
        }
      }
      break;
    case 'binary':
      bodyLines.push(`--data-binary ${shellQuote(`@${resolve(body.binaryPath ?? '')}`)}`);
      break;
    case 'graphql': {
      const g = body.graphql ?? { query: '', variables: '' };
      let variables: unknown;
      const text = (g.variables ?? '').trim();
      if (text === '') variables = {};
      else {
        try {
          variables = JSON.parse(g.variables);
        } catch {
          variables = g.variables;
        }
      }
      bodyLines.push(`--data-raw ${shellQuote(JSON.stringify({ query: resolve(g.query ?? ''), variables }))}`);
      break;
    }
  }

  const method = (request.method ?? 'GET').toUpperCase();
  if (method === 'HEAD') options.push('--head');
  else if (method !== 'GET' || bodyLines.length > 0) options.push(`--request ${shellQuote(method)}`);

  // The URL as the send path builds it: path parameters filled, the query
  // from the param rows (else from the URL), each part encoded once, no hash.
  const { base, query: urlQuery } = splitUrl(resolve(request.url ?? ''));
  const values: Record<string, string> = {};
  for (const p of request.pathParams ?? []) {
    if (p.enabled && p.key !== '' && !Object.hasOwn(values, p.key)) values[p.key] = resolve(p.value);
  }
  const rows =
    (request.params ?? []).length > 0
      ? (request.params ?? []).filter((p) => p.enabled && p.key !== '').map((p) => ({ key: resolve(p.key), value: resolve(p.value), enabled: true }))
      : parseQuery(urlQuery);
  const query = [serializeQuery(rows), ...extraQuery].filter((q) => q !== '').join('&');
  let url = fillPathParams(base, values);
  if (query !== '') url += `?${query}`;
  if (/[[\]{}]/.test(url)) options.push('--globoff');
  options.push(`--url ${shellQuote(url)}`);

  for (const row of request.headers ?? []) if (row.enabled && row.key !== '') addHeader(resolve(row.key), resolve(row.value));
  const defaultType = DEFAULT_CONTENT_TYPES[body.mode];
  if (defaultType !== undefined && !headerNames.includes('content-type')) addHeader('Content-Type', defaultType);

  const lines = [...options, ...bodyLines];
  const command = lines.map((line, i) => (i === 0 ? `curl ${line}` : `  ${line}`)).join(' \\\n');
  return [...comments, command].join('\n');
}
