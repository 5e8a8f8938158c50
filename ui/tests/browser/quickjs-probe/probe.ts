// Loads the QuickJS WebAssembly module the way the script sandbox does and
// shows the value of one evaluated expression, or why loading failed.
import { getQuickJS } from 'quickjs-emscripten';

const out = document.getElementById('out')!;
getQuickJS().then(
  (quickjs) => {
    out.textContent = String(quickjs.evalCode('6 * 7'));
  },
  (e: unknown) => {
    out.textContent = `failed: ${e instanceof Error ? e.message : String(e)}`;
  },
);
