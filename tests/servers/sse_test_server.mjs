// A local event-stream server for the SSE tests, on 127.0.0.1 at a port the
// system chooses; the first stdout line reports it as JSON {"port": N}.
//   /chunks?c=<base64>&c=...  writes each chunk apart, then ends; `status`,
//                             `type` (content type) and `gzip=1` shape it
//   /echo                     one event whose data is the request as JSON
//   /long?n=N                 N numbered events, then the end
//   /abrupt                   one event, then the connection is cut mid-body
//   /hold                     one event, then stays open until the client leaves
//   /holding                  the number of /hold connections still open
import http from 'node:http';
import zlib from 'node:zlib';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let holding = 0;

async function readBody(req) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  return Buffer.concat(chunks).toString('utf8');
}

async function handle(req, res) {
  const u = new URL(req.url, 'http://127.0.0.1');
  const q = u.searchParams;
  const body = await readBody(req);
  const stream = (status = 200, type = 'text/event-stream', extra = {}) =>
    res.writeHead(status, { 'content-type': type, 'cache-control': 'no-cache', ...extra });
  switch (u.pathname) {
    case '/chunks': {
      const chunks = q.getAll('c').map((c) => Buffer.from(c, 'base64'));
      if (q.get('gzip') === '1') {
        stream(200, 'text/event-stream', { 'content-encoding': 'gzip' });
        res.end(zlib.gzipSync(Buffer.concat(chunks)));
        return;
      }
      stream(Number(q.get('status') || 200), q.get('type') || 'text/event-stream', { 'x-multi': ['a', 'b'] });
      res.flushHeaders();
      for (const c of chunks) {
        res.write(c);
        await sleep(20);
      }
      res.end();
      return;
    }
    case '/echo': {
      const raw = [];
      for (let i = 0; i < req.rawHeaders.length; i += 2) raw.push([req.rawHeaders[i].toLowerCase(), req.rawHeaders[i + 1]]);
      stream();
      res.end(`data: ${JSON.stringify({ method: req.method, headers: raw, body })}\n\n`);
      return;
    }
    case '/long': {
      const n = Number(q.get('n'));
      stream();
      for (let i = 0; i < n; i++) {
        if (!res.write(`id: ${i}\ndata: event ${i}\n\n`)) await new Promise((r) => res.once('drain', r));
      }
      res.end();
      return;
    }
    case '/abrupt': {
      stream(200, 'text/event-stream', { 'content-length': '1000' });
      res.write('data: first\n\ndata: never dispatched\n');
      await sleep(100);
      req.socket.destroy();
      return;
    }
    case '/hold': {
      holding++;
      res.on('close', () => holding--);
      stream();
      res.write('data: hello\n\n');
      return;
    }
    case '/holding':
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ holding }));
      return;
    default:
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
