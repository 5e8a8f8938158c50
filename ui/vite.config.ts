import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

/**
 * The page's content security policy as one header value: the directive lines
 * of content-security-policy.txt (the one place it is written; the desktop
 * host's build reads the same file) joined by "; ".
 */
export function readPolicy(): string {
  const file = join(import.meta.dirname, 'content-security-policy.txt');
  const directives = readFileSync(file, 'utf8')
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '' && !line.startsWith('#'));
  if (directives.length === 0) throw new Error(`${file} holds no directive`);
  for (const d of directives) {
    if (/[";\\<>&]/.test(d)) throw new Error(`content security policy: unexpected character in "${d}"`);
  }
  return directives.join('; ');
}

// Writes the policy into the built start page, right after its character set.
// (The development server, with its inline preamble, runs without it.)
function contentSecurityPolicy(): Plugin {
  return {
    name: 'velkin-content-security-policy',
    apply: 'build',
    transformIndexHtml: {
      order: 'pre',
      handler(html) {
        const charset = /<meta charset="[^"]*"\s*\/?>/i;
        if (!charset.test(html)) throw new Error('index.html: no <meta charset> to put the content security policy after');
        const meta = `<meta http-equiv="Content-Security-Policy" content="${readPolicy()}" />`;
        return html.replace(charset, (m) => `${m}\n    ${meta}`);
      },
    },
  };
}

export default defineConfig({
  root: import.meta.dirname,
  // Root-absolute asset URLs: the desktop host serves the page from the root
  // of its own origin.
  base: '/',
  plugins: [react(), contentSecurityPolicy()],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Fonts, WebAssembly and workers stay files of their own.
    assetsInlineLimit: 0,
    // One style sheet for the whole interface.
    cssCodeSplit: false,
    rolldownOptions: {
      output: {
        // The single style sheet carries the main script's name.
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  worker: { format: 'es' },
});
