// Writes src/http/charset_tables.cpp (labels and the single-byte encodings'
// upper halves) and src/http/charset_pairs.cpp (what every two-byte sequence
// decodes to in Big5, EUC-KR and Shift_JIS) from the web's encoding data.
//
//   node tools/charset/generate.mjs [OUT_DIR]     (OUT_DIR defaults to src/http)
import fs from 'node:fs';
import path from 'node:path';
import { big5Decoder, decode, eucKrDecoder, shiftJisDecoder } from './decoders.mjs';
import { loadEncodings, loadIndexes, root } from './sources.mjs';

const LEADS = [0x81, 0xfe];
const TRAILS = [0x40, 0xfe];

const hex = (n) => `0x${n.toString(16).toUpperCase()}`;
const hex4 = (n) => `0x${n.toString(16).toUpperCase().padStart(4, '0')}`;

// Items each followed by a comma, `perLine` to a line.
function rows(items, perLine, indent) {
  const lines = [];
  for (let i = 0; i < items.length; i += perLine)
    lines.push(indent + items.slice(i, i + perLine).map((item) => `${item},`).join(' ') + '\n');
  return lines.join('');
}

// Single-byte encodings decode 0x80..0xFF through their index; ISO-8859-8-I
// shares ISO-8859-8's.
function upperHalf(indexes, name) {
  const index = indexes[name === 'iso-8859-8-i' ? 'iso-8859-8' : name];
  if (!index || index.length !== 128) throw new Error(`no single-byte index for ${name}`);
  return Array.from({ length: 128 }, (_, i) => index[i] ?? 0xfffd);
}

function tablesSource({ labels, singleByte }, indexes) {
  let out = `// Generated tables of the web's character encodings: every label with the
// encoding it names, and the upper halves of the single-byte encodings.
#include "http/charset.hpp"

namespace velkin::charset_data {

const LabelEntry kLabels[] = {
`;
  for (const [label, name] of labels) out += `    {"${label}", "${name}"},\n`;
  out += `};
const size_t kLabelCount = sizeof(kLabels) / sizeof(kLabels[0]);

const SingleByteTable kSingleByte[] = {
`;
  for (const name of singleByte)
    out += `    {"${name}",\n     {\n${rows(upperHalf(indexes, name).map(hex4), 8, '      ')}     }},\n`;
  out += `};
const size_t kSingleByteCount = sizeof(kSingleByte) / sizeof(kSingleByte[0]);

}  // namespace velkin::charset_data
`;
  return out;
}

function pairsTable(symbol, makeDecoder) {
  const entries = [];
  for (let lead = LEADS[0]; lead <= LEADS[1]; lead++)
    for (let trail = TRAILS[0]; trail <= TRAILS[1]; trail++) {
      const cps = decode(makeDecoder, [lead, trail]);
      if (cps.length < 1 || cps.length > 2) throw new Error(`${symbol}: ${hex(lead)} ${hex(trail)} gives ${cps.length} code points`);
      entries.push(`{${hex(cps[0])},${hex(cps[1] ?? 0)}}`);
    }
  return `const uint32_t ${symbol}[126 * 191][2] = {\n${rows(entries, 8, '    ')}};\n`;
}

function pairsSource(indexes) {
  return `// Generated tables of the web's Big5, EUC-KR and Shift_JIS decoders: what
// each two-byte sequence (first byte 0x81..0xFE, second 0x40..0xFE) decodes
// to, as up to two code points (0: none).
#include "http/charset.hpp"

namespace velkin::charset_data {

${pairsTable('kBig5Pairs', big5Decoder(indexes.big5))}
${pairsTable('kEucKrPairs', eucKrDecoder(indexes['euc-kr']))}
${pairsTable('kShiftJisPairs', shiftJisDecoder(indexes.jis0208))}
}  // namespace velkin::charset_data
`;
}

const outDir = path.resolve(process.argv[2] ?? path.join(root, 'src', 'http'));
const indexes = loadIndexes();
const encodings = await loadEncodings();
fs.mkdirSync(outDir, { recursive: true });
fs.writeFileSync(path.join(outDir, 'charset_tables.cpp'), tablesSource(encodings, indexes));
fs.writeFileSync(path.join(outDir, 'charset_pairs.cpp'), pairsSource(indexes));
