// A local server for the response viewer's tests and benchmarks. Listens on
// 127.0.0.1 at a port the system chooses and reports {"port": N} as its first
// stdout line; ends when its standard input closes.
//
//   GET  /file/<name>          a file named on the command line as
//                              name=<path>=<content type>
//   GET  /json?bytes=N&indent=0|1
//                              generated JSON of exactly N bytes, minified or
//                              indented by two spaces
//   GET  /raw?ct=<type>&b64=<base64>
//                              those bytes with that content type (no type when
//                              ct is absent)
//   GET  /big?n=N              N bytes of JSON-looking text ("[" then "1," …)
//   POST /graphql              the introspection answer from --schema <path>,
//                              wrapped in {"data": …} when its top level is
//                              __schema; /graphql?off=1 answers {} (no data)
import fs from 'node:fs';
import http from 'node:http';

const files = new Map();
let schemaPath;
for (let i = 2; i < process.argv.length; i++) {
  const arg = process.argv[i];
  if (arg === '--schema') schemaPath = process.argv[++i];
  else {
    const [name, path, type] = arg.split('=');
    files.set(name, { path, type });
  }
}

/** JSON text of exactly `bytes` bytes (at least 32): an array of records, the last one padded. */
function generatedJson(bytes, indent) {
  const space = indent ? 2 : 0;
  const record = (i) => ({ id: i, name: `item ${i}`, tags: ['alpha', 'beta'], active: i % 2 === 0, score: i / 8 });
  const open = indent ? '[\n' : '[';
  const close = indent ? '\n]' : ']';
  const sep = indent ? ',\n' : ',';
  const item = (value) => (indent ? JSON.stringify(value, null, space).replace(/^/gm, '  ') : JSON.stringify(value));
  const parts = [];
  let size = open.length + close.length;
  for (let i = 0; ; i++) {
    const text = item(record(i));
    const pad = item({ pad: '' });
    if (size + text.length + sep.length + pad.length + sep.length + 64 > bytes) break;
    parts.push(text);
    size += text.length + sep.length;
  }
  const padLength = bytes - size - item({ pad: '' }).length;
  parts.push(item({ pad: 'x'.repeat(padLength) }));
  const out = open + parts.join(sep) + close;
  if (Buffer.byteLength(out) !== bytes) throw new Error(`generated ${Buffer.byteLength(out)} bytes, not ${bytes}`);
  return out;
}

/** Generated texts by size and indentation: a benchmark asks first, so that a send it times does not wait for the generating. */
const generated = new Map();

function cachedJson(bytes, indent) {
  const key = `${bytes}:${indent}`;
  let text = generated.get(key);
  if (text === undefined) {
    text = generatedJson(bytes, indent);
    generated.set(key, text);
  }
  return text;
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  const q = url.searchParams;
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    if (url.pathname.startsWith('/file/')) {
      const file = files.get(decodeURIComponent(url.pathname.slice(6)));
      if (!file) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'content-type': file.type });
      fs.createReadStream(file.path).pipe(res);
    } else if (url.pathname === '/json') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(cachedJson(Number(q.get('bytes')), q.get('indent') === '1'));
    } else if (url.pathname === '/raw') {
      const headers = q.has('ct') ? { 'content-type': q.get('ct') } : {};
      res.writeHead(200, headers);
      res.end(Buffer.from(q.get('b64') ?? '', 'base64'));
    } else if (url.pathname === '/big') {
      const n = Number(q.get('n'));
      const body = Buffer.alloc(n, '1,');
      body[0] = 0x5b;
      res.writeHead(200, { 'content-type': 'text/plain', 'content-length': String(n) });
      res.end(body);
    } else if (url.pathname === '/graphql' && req.method === 'POST') {
      res.writeHead(200, { 'content-type': 'application/json' });
      if (q.get('off') === '1' || !schemaPath) {
        res.end('{}');
        return;
      }
      const schema = JSON.parse(fs.readFileSync(schemaPath, 'utf8'));
      res.end(JSON.stringify('__schema' in schema ? { data: schema } : schema));
    } else {
      res.writeHead(404).end();
    }
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${JSON.stringify({ port: server.address().port })}\n`);
});
process.stdin.on('end', () => server.close(() => process.exit(0)));
process.stdin.resume();
