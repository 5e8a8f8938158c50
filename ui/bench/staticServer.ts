// A loopback server answering every request with the same small JSON body: the
// target benchmarks send to when the server's own cost should not count.
import { createServer, type Server } from 'node:http';

export async function staticServer(): Promise<{ url: string; server: Server }> {
  const body = JSON.stringify({ name: 'static', items: [1, 2, 3] });
  const server = createServer((_req, res) => {
    res.writeHead(200, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
    res.end(body);
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const address = server.address();
  if (!address || typeof address === 'string') throw new Error('no address');
  return { url: `http://127.0.0.1:${address.port}`, server };
}
