// A minimal static file server for a built page, like the desktop host's
// asset table: a known path answers its file, anything else 404. It also
// holds the harness's long host answers for the page to fetch (see
// `ANSWER_PATH`).
import { createServer, type Server } from 'node:http';
import { readFile } from 'node:fs/promises';
import { join, normalize, extname, sep } from 'node:path';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
};

/**
 * Under this path the harness puts (PUT) a long host answer and the page
 * fetches (GET) it once, from its own origin: a Playwright binding's result
 * reaches the page as an evaluated argument, which for a text of megabytes
 * takes seconds (about 4 s for a 5 MB body) where the desktop host's reply
 * takes milliseconds.
 */
export const ANSWER_PATH = '/__velkin-host-answer/';

export async function serveDir(dir: string): Promise<{ url: string; server: Server }> {
  const root = normalize(dir + sep);
  const answers = new Map<string, Buffer>();
  const server = createServer(async (req, res) => {
    const pathname = new URL(req.url ?? '/', 'http://x').pathname;
    if (pathname.startsWith(ANSWER_PATH)) {
      const key = pathname.slice(ANSWER_PATH.length);
      if (req.method === 'PUT') {
        const chunks: Buffer[] = [];
        for await (const chunk of req) chunks.push(chunk as Buffer);
        answers.set(key, Buffer.concat(chunks));
        res.writeHead(204).end();
        return;
      }
      const answer = answers.get(key);
      answers.delete(key);
      if (answer === undefined) res.writeHead(404).end();
      else res.writeHead(200, { 'content-type': 'text/plain; charset=utf-8', 'cache-control': 'no-store' }).end(answer);
      return;
    }
    let path = decodeURIComponent(pathname);
    if (path === '/') path = '/index.html';
    const file = normalize(join(root, path));
    if (!file.startsWith(root)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        'content-type': TYPES[extname(file)] ?? 'application/octet-stream',
        'access-control-allow-origin': '*',
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  if (!address || typeof address === 'string') throw new Error('no server address');
  return { url: `http://127.0.0.1:${address.port}`, server };
}
