// Local servers for the HTTP send tests: plain HTTP/1.1, TLS (HTTP/1.1 and
// h2) with a certificate from a CA made for this run, a forward HTTP proxy
// (absolute-form and CONNECT) and a SOCKS5 proxy. All listen on 127.0.0.1 at
// ports the system chooses; the first stdout line reports them as JSON.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import http2 from 'node:http2';
import net from 'node:net';
import path from 'node:path';
import zlib from 'node:zlib';

const dir = process.argv[2];
fs.mkdirSync(dir, { recursive: true });
const f = (name) => path.join(dir, name);
const openssl = (...args) => execFileSync('openssl', args, { stdio: 'pipe' });

openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', f('ca.key'), '-out', f('ca.pem'), '-days', '2',
  '-subj', '/CN=Velkin Test CA', '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
openssl('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', f('server.key'), '-out', f('server.csr'), '-subj', '/CN=127.0.0.1');
fs.writeFileSync(f('ext.cnf'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
openssl('x509', '-req', '-in', f('server.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'), '-CAcreateserial',
  '-out', f('server.pem'), '-days', '2', '-extfile', f('ext.cnf'));

const stats = { forward: 0, connect: 0, socks: 0 };
// Connections open at once on the plain server, now and at most.
const conns = { open: 0, most: 0 };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const zeroMiB = Buffer.alloc(1 << 20);
const zeroMiBGzip = zlib.gzipSync(zeroMiB);

function rawHeaders(req) {
  const out = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2) out.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
  return out;
}

async function readBody(req) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  return Buffer.concat(chunks);
}

async function handle(req, res, scheme) {
  const u = new URL(req.url, `${scheme}://${req.headers.host || req.headers[':authority'] || '127.0.0.1'}`);
  const q = u.searchParams;
  const body = await readBody(req);
  const p = u.pathname;
  if (p === '/echo' || p.startsWith('/echo/')) {
    res.setHeader('content-type', 'application/json');
    res.end(JSON.stringify({
      method: req.method, path: req.url, headers: rawHeaders(req), body: body.toString('utf8'),
      bodyBase64: body.toString('base64'), httpVersion: req.httpVersion,
    }));
  } else if (p === '/status') {
    res.statusCode = Number(q.get('code'));
    res.end(`status ${q.get('code')}`);
  } else if (p === '/redirect') {
    res.statusCode = Number(q.get('status') || 302);
    if (q.has('to')) res.setHeader('location', q.getAll('to'));
    const cs = q.getAll('cookie');
    if (cs.length) res.setHeader('set-cookie', cs);
    res.end('redirect body');
  } else if (p.startsWith('/chain/')) {
    const n = Number(p.slice(7));
    if (n <= 0) { res.end('chain end'); return; }
    res.statusCode = 302;
    res.setHeader('location', `/chain/${n - 1}`);
    res.end();
  } else if (p === '/set-cookie') {
    res.setHeader('set-cookie', q.getAll('c'));
    res.setHeader('content-type', 'text/plain');
    res.end('cookies set');
  } else if (p === '/slow') {
    await sleep(Number(q.get('ms') || 3000));
    res.end('slow done');
  } else if (p === '/slowbody') {
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.write('first part;');
    await sleep(Number(q.get('ms') || 3000));
    res.end('second part');
  } else if (p === '/truncated') {
    res.writeHead(200, { 'content-type': 'text/plain', 'content-length': '100' });
    res.write('only ten b');
    setTimeout(() => (res.socket ? res.socket.destroy() : res.stream?.close(http2.constants.NGHTTP2_INTERNAL_ERROR)), 50);
  } else if (p === '/encoded') {
    const text = Buffer.from(q.get('text') || 'hello compressed', 'utf8');
    const enc = q.get('enc');
    const data = enc === 'gzip' ? zlib.gzipSync(text) : enc === 'deflate' ? zlib.deflateSync(text)
      : enc === 'br' ? zlib.brotliCompressSync(text) : enc === 'bad-gzip' ? Buffer.from('not gzip at all') : text;
    res.writeHead(200, { 'content-type': 'text/plain', 'content-encoding': enc === 'bad-gzip' ? 'gzip' : enc });
    res.end(data);
  } else if (p === '/bytes') {
    const headers = {};
    if (q.has('ct')) headers['content-type'] = q.get('ct');
    res.writeHead(Number(q.get('status') || 200), headers);
    res.end(Buffer.from(q.get('hex') || '', 'hex'));
  } else if (p === '/big') {
    const n = Number(q.get('n'));
    res.writeHead(200, { 'content-type': q.get('ct') || 'text/plain' });
    res.end(Buffer.alloc(n, q.get('fill') || 'a'));
  } else if (p === '/zeros') {
    // n zero bytes (whole MiB), sent as they are or, with gzip=1, as one gzip
    // member per MiB: a body of about 1 KiB per MiB that decodes large.
    const gzip = q.get('gzip') === '1';
    res.writeHead(200, gzip ? { 'content-type': 'text/plain', 'content-encoding': 'gzip' } : { 'content-type': 'text/plain' });
    const piece = gzip ? zeroMiBGzip : zeroMiB;
    let left = Math.ceil(Number(q.get('n')) / zeroMiB.length);
    const more = () => {
      while (left > 0) {
        left--;
        if (!res.write(piece)) return res.once('drain', more);
      }
      res.end();
    };
    res.on('close', () => { left = 0; });
    more();
  } else if (p === '/conn-stats') {
    res.setHeader('content-type', 'application/json');
    res.end(JSON.stringify(conns));
  } else if (p === '/headers') {
    res.writeHead(200, [['X-Multi', 'one'], ['Content-Type', 'text/plain'], ['x-multi', 'two'], ['X-Latin', Buffer.from([0x63, 0x61, 0x66, 0xe9]).toString('latin1')]]);
    res.end('ok');
  } else if (p === '/static') {
    res.writeHead(200, { 'content-type': 'text/plain', 'content-length': '13' });
    res.end('static body\n\n');
  } else if (p === '/proxy-stats') {
    res.setHeader('content-type', 'application/json');
    res.end(JSON.stringify(stats));
  } else {
    res.statusCode = 404;
    res.end('not found');
  }
}

const plain = http.createServer((req, res) => handle(req, res, 'http').catch(() => res.destroy()));
plain.on('connection', (socket) => {
  conns.open++;
  conns.most = Math.max(conns.most, conns.open);
  socket.on('close', () => conns.open--);
});
const secure = http2.createSecureServer(
  { key: fs.readFileSync(f('server.key')), cert: fs.readFileSync(f('server.pem')), allowHTTP1: true },
  (req, res) => handle(req, res, 'https').catch(() => res.destroy()));

// Forward proxy: absolute-form requests are relayed, CONNECT opens a tunnel.
const proxy = http.createServer((req, res) => {
  stats.forward++;
  const target = new URL(req.url);
  const up = http.request({ host: target.hostname, port: target.port, path: target.pathname + target.search,
    method: req.method, headers: { ...req.headers, 'x-forwarded-by': 'test-proxy' } }, (r) => {
    res.writeHead(r.statusCode, r.headers);
    r.pipe(res);
  });
  up.on('error', () => res.destroy());
  req.pipe(up);
});
proxy.on('connect', (req, socket, head) => {
  stats.connect++;
  const [host, port] = req.url.split(':');
  const up = net.connect(Number(port), host, () => {
    socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    up.write(head);
    up.pipe(socket);
    socket.pipe(up);
  });
  up.on('error', () => socket.destroy());
  socket.on('error', () => up.destroy());
});

// SOCKS5 without authentication; IPv4 and domain-name addresses.
const socks = net.createServer((c) => {
  c.once('data', (hello) => {
    if (hello[0] !== 5) return c.destroy();
    c.write(Buffer.from([5, 0]));
    c.once('data', (r) => {
      let host, port;
      if (r[3] === 1) { host = `${r[4]}.${r[5]}.${r[6]}.${r[7]}`; port = r.readUInt16BE(8); }
      else if (r[3] === 3) { const n = r[4]; host = r.slice(5, 5 + n).toString(); port = r.readUInt16BE(5 + n); }
      else return c.destroy();
      stats.socks++;
      const up = net.connect(port, host === 'localhost' ? '127.0.0.1' : host, () => {
        c.write(Buffer.from([5, 0, 0, 1, 127, 0, 0, 1, 0, 0]));
        up.pipe(c);
        c.pipe(up);
      });
      up.on('error', () => c.destroy());
      c.on('error', () => up.destroy());
    });
  });
});

const listen = (s) => new Promise((r) => s.listen(0, '127.0.0.1', () => r(s.address().port)));
const ports = {
  http: await listen(plain), https: await listen(secure), proxy: await listen(proxy), socks: await listen(socks),
  ca: f('ca.pem'),
};
process.stdout.write(JSON.stringify(ports) + '\n');
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
