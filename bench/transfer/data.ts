// Generated inputs of the transfer benchmark: a project of 10,000 requests in
// folders, each with a JSON body and two saved examples, and a HAR capture of
// 5,000 entries made by repeating one recorded page load.
import type { Bundle, Node } from '../../ui/shell/documents';
import { defaultProjectData, defaultRequestData } from '../../ui/shell/documents';

export function bigProject(requests = 10_000): Bundle {
  const nodes: Node[] = [];
  const collections = 10;
  const foldersPer = 10;
  let made = 0;
  for (let c = 0; c < collections; c++) {
    const cid = `c${c}`;
    nodes.push({ id: cid, projectId: 'p', parentId: null, kind: 'collection', name: `Service ${c}`, sort: c, data: { variables: [], auth: { type: 'bearer', token: '{{token}}' }, headers: [], scripts: { pre: '', post: '' } } });
    for (let f = 0; f < foldersPer; f++) {
      const fid = `${cid}f${f}`;
      nodes.push({ id: fid, projectId: 'p', parentId: cid, kind: 'folder', name: `Area ${f}`, sort: f, data: { auth: { type: 'inherit' }, headers: [], scripts: { pre: '', post: '' } } });
      const count = requests / (collections * foldersPer);
      for (let r = 0; r < count; r++, made++) {
        const body = { id: made, name: `Item ${made}`, tags: ['a', 'b', 'c'], price: made * 1.5, active: made % 2 === 0, owner: { id: `u${made}`, email: `u${made}@example.test` } };
        nodes.push({
          id: `r${made}`,
          projectId: 'p',
          parentId: fid,
          kind: 'request',
          name: `Update item ${made}`,
          sort: r,
          data: defaultRequestData({
            method: ['GET', 'POST', 'PUT', 'PATCH', 'DELETE'][made % 5]!,
            url: `{{base_url}}/svc${c}/area${f}/items${made}/:id`,
            pathParams: [{ key: 'id', value: String(made), enabled: true }],
            params: [{ key: 'expand', value: 'owner', enabled: true }],
            headers: [{ key: 'X-Request', value: `req-${made}`, enabled: true }],
            body: { mode: 'json', raw: JSON.stringify(body, null, 2) },
            examples: [
              { id: `e${made}a`, name: 'OK', status: 200, headers: [{ key: 'Content-Type', value: 'application/json', enabled: true }], body: JSON.stringify({ ...body, updatedAt: '2024-01-01T00:00:00Z' }) },
              { id: `e${made}b`, name: 'Not found', status: 404, headers: [], body: JSON.stringify({ error: 'not_found', id: made }) },
            ],
          }),
        });
      }
    }
  }
  return {
    project: { id: 'p', name: 'Big project', sort: 0, data: defaultProjectData() },
    environments: [{ id: 'e', projectId: 'p', name: 'Dev', kind: 'development', sort: 0, variables: [{ key: 'base_url', value: 'https://api.example.test', enabled: true }] }],
    nodes,
  };
}

/** One page load: document, assets, API calls with a bearer token and a cookie. */
function pageLoad(round: number): unknown[] {
  const token = `eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyIn0.signature${round % 7}`;
  const headers = (extra: Array<[string, string]> = []) =>
    [
      ['Host', 'app.example.test'],
      ['User-Agent', 'Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0'],
      ['Accept', 'application/json'],
      ['Accept-Encoding', 'gzip, deflate, br'],
      ['Cookie', `sid=session-${round % 11}-abcdefghijklmnop; theme=dark`],
      ['sec-fetch-mode', 'cors'],
      ...extra,
    ].map(([name, value]) => ({ name, value }));
  const json = (size: number, seed: number) =>
    JSON.stringify({ items: Array.from({ length: size }, (_, i) => ({ id: seed * 1000 + i, name: `entry ${i}`, description: 'lorem ipsum dolor sit amet '.repeat(3), token: i === 0 ? token : undefined })) });
  const entry = (method: string, url: string, type: string, mime: string, text: string, extra: Array<[string, string]> = [], postData?: unknown) => ({
    startedDateTime: '2024-01-01T00:00:00.000Z',
    time: 12,
    _resourceType: type,
    request: { method, url, httpVersion: 'HTTP/1.1', headers: headers(extra), queryString: [], cookies: [], headersSize: -1, bodySize: -1, ...(postData ? { postData } : {}) },
    response: { status: 200, statusText: 'OK', httpVersion: 'HTTP/1.1', headers: [{ name: 'Content-Type', value: mime }, { name: 'Set-Cookie', value: 'a=b' }], cookies: [], content: { size: text.length, mimeType: mime, text }, redirectURL: '', headersSize: -1, bodySize: text.length },
    cache: {},
    timings: { send: 0, wait: 10, receive: 2 },
  });
  const base = 'https://app.example.test';
  const bearer: Array<[string, string]> = [['Authorization', `Bearer ${token}`]];
  return [
    entry('GET', `${base}/`, 'document', 'text/html', '<!doctype html><html><body>app</body></html>'.padEnd(4000, ' ')),
    entry('GET', `${base}/assets/app.js`, 'script', 'application/javascript', 'console.log(1);'.repeat(500)),
    entry('GET', `${base}/assets/app.css`, 'stylesheet', 'text/css', 'body{margin:0}'.repeat(200)),
    entry('GET', `${base}/api/items?page=${round % 5}&size=20`, 'fetch', 'application/json', json(260, round), bearer),
    entry('GET', `${base}/api/users/${round % 50}`, 'xhr', 'application/json', json(120, round), bearer),
    entry('POST', `${base}/api/events`, 'fetch', 'application/json', '{"ok":true}', [...bearer, ['Content-Type', 'application/json']], { mimeType: 'application/json', text: JSON.stringify({ kind: 'view', page: round, password: 'hunter22' }) }),
    entry('OPTIONS', 'https://api2.example.test/v1/track', 'preflight', 'text/plain', ''),
    entry('GET', `https://api2.example.test/v1/config?api_key=k${round % 3}secretvalue`, 'fetch', 'application/json', json(5, round)),
    entry('GET', `${base}/img/logo.png`, 'image', 'image/png', ''),
    entry('GET', `${base}/fonts/plex.woff2`, 'font', 'font/woff2', ''),
  ];
}

/** A capture of `entries` entries, the recorded page load repeated. */
export function bigHar(entries = 5_000): string {
  const list: unknown[] = [];
  for (let round = 0; list.length < entries; round++) list.push(...pageLoad(round));
  return JSON.stringify({ log: { version: '1.2', creator: { name: 'Chromium', version: '120' }, pages: [{ title: 'App' }], entries: list.slice(0, entries) } }, null, 2);
}
