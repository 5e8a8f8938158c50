// A local server for the update and report tests: GET serves the files of a
// folder (argv[2]); POST /api/feedback records the multipart form it gets and
// answers with the status and body named by the "title" field; GET /requests
// lists what it was asked. Listens on 127.0.0.1 at a port the system chooses.
import fs from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';

const root = path.resolve(process.argv[2]);
const requests = [];

async function readBody(req) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  return Buffer.concat(chunks);
}

async function handle(req, res) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const body = await readBody(req);
  if (url.pathname === '/requests') {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(requests));
    return;
  }
  requests.push({
    method: req.method,
    path: url.pathname,
    accept: req.headers.accept ?? null,
    contentType: req.headers['content-type'] ?? null,
    body: req.method === 'POST' ? body.toString('latin1') : '',
  });
  if (req.method === 'POST' && url.pathname === '/api/feedback') {
    const text = body.toString('latin1');
    const title = /name="title"\r\n\r\n([^\r]*)\r\n/.exec(text)?.[1] ?? '';
    const [status, ...rest] = title.split(' ');
    res.writeHead(Number(status) || 200, { 'content-type': 'application/json' });
    res.end(rest.join(' ') || '{"ok":true}');
    return;
  }
  const file = path.resolve(root, '.' + url.pathname);
  if (!file.startsWith(root + path.sep)) {
    res.writeHead(404);
    res.end();
    return;
  }
  try {
    const data = await fs.readFile(file);
    res.writeHead(200);
    res.end(data);
  } catch {
    res.writeHead(404);
    res.end();
  }
}

const server = http.createServer((req, res) => {
  handle(req, res).catch(() => res.destroy());
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
// Ends when the launching test closes standard input.
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
