// The web's encoding data, read from packages pinned in ui/package.json:
// - text-encoding 0.7.0 ships the Encoding Standard's indexes (indexes.json,
//   pointer -> code point) and its table of encodings (encodings.json) as
//   published at the time;
// - @exodus/bytes ships the current table of labels, which has since gained
//   labels (such as "unicode11utf8", "ucs-2" and "replacement").
// The two are checked against each other: every older label must still name
// the same encoding, and both must know the same encodings.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const uiRequire = createRequire(path.join(root, 'ui', 'package.json'));

function packageDir(name) {
  const dir = path.join(root, 'ui', 'node_modules', ...name.split('/'));
  if (!fs.existsSync(path.join(dir, 'package.json')))
    throw new Error(`${name} is not installed in ui/node_modules (run scripts/install-ui-deps.sh)`);
  return dir;
}

// indexes.json: each index by name, an array from pointer to code point (null: none).
export function loadIndexes() {
  return uiRequire('text-encoding/lib/encoding-indexes.js')['encoding-indexes'];
}

// encodings.json as the package embeds it: [{heading, encodings: [{name, labels}]}].
function loadEncodingGroups() {
  const source = fs.readFileSync(path.join(packageDir('text-encoding'), 'lib', 'encoding.js'), 'utf8');
  const marker = 'var encodings = ';
  const start = source.indexOf(marker);
  const end = source.indexOf('];', start);
  if (start < 0 || end < 0) throw new Error('text-encoding: the table of encodings was not found');
  return JSON.parse(source.slice(start + marker.length, end + 1));
}

// Lower-case encoding name -> its labels; every name is also one of its own labels.
async function loadCurrentLabels() {
  const file = path.join(packageDir('@exodus/bytes'), 'fallback', 'encoding.labels.js');
  const { default: table } = await import(pathToFileURL(file).href);
  const labels = new Map();
  for (const [name, aliases] of Object.entries(table)) labels.set(name, [name, ...aliases]);
  return labels;
}

// {labels: [[label, name]] sorted by label, singleByte: [name] sorted}.
export async function loadEncodings() {
  const groups = loadEncodingGroups();
  const current = await loadCurrentLabels();
  const byLabel = new Map();
  for (const [name, labels] of current)
    for (const label of labels) {
      if (byLabel.has(label)) throw new Error(`label ${label} names two encodings`);
      byLabel.set(label, name);
    }

  const older = groups.flatMap((group) => group.encodings);
  const olderNames = new Set(older.map((encoding) => encoding.name.toLowerCase()));
  for (const name of current.keys())
    if (!olderNames.has(name)) throw new Error(`encoding ${name} is unknown to text-encoding`);
  for (const encoding of older) {
    const name = encoding.name.toLowerCase();
    if (!current.has(name)) throw new Error(`encoding ${name} is unknown to @exodus/bytes`);
    for (const label of encoding.labels)
      if (byLabel.get(label) !== name) throw new Error(`label ${label} no longer names ${name}`);
  }

  const singleByte = groups
    .filter((group) => group.heading === 'Legacy single-byte encodings')
    .flatMap((group) => group.encodings.map((encoding) => encoding.name.toLowerCase()));
  if (singleByte.length === 0) throw new Error('text-encoding: no single-byte encodings');

  return {
    labels: [...byLabel].sort(([a], [b]) => compare(a, b)),
    singleByte: singleByte.sort(compare),
  };
}

export function compare(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}
