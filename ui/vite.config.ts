import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

export default defineConfig({
  root: import.meta.dirname,
  // Root-absolute asset URLs: the desktop host serves the page from the root
  // of its own origin.
  base: '/',
  plugins: [react()],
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
