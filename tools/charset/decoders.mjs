// The Encoding Standard's Big5, EUC-KR and Shift_JIS decoders, step by step as
// the standard writes them, and a runner that feeds them a whole byte sequence
// followed by the end of the stream.
const END = -1;
const ERROR = Symbol('error');
const CONTINUE = Symbol('continue');
const FINISHED = Symbol('finished');
const REPLACEMENT = 0xfffd;

const isAscii = (byte) => byte >= 0 && byte < 0x80;

function codePoint(index, pointer) {
  if (pointer === null) return null;
  return index[pointer] ?? null;
}

// Each decoder: () => handler(byte, restore), with byte END at the end of the
// stream; restore(byte) puts a byte back at the front of the stream.
//
// The three share the standard's frame: at the end of the stream a pending
// lead byte is an error; a lead byte waits for its trail; a trail that maps to
// nothing is an error, and an ASCII trail goes back into the stream. What
// differs is given by each: `single(byte)` (the code points of a byte outside a
// pair, or null), `isLead(byte)`, and `pair(lead, byte)` (the code points of a
// pair, or null).
function leadByteDecoder({ single, isLead, pair }) {
  return () => {
    let lead = 0;
    return (byte, restore) => {
      if (byte === END) {
        if (lead === 0) return FINISHED;
        lead = 0;
        return ERROR;
      }
      if (lead !== 0) {
        const l = lead;
        lead = 0;
        const cps = pair(l, byte);
        if (cps !== null) return cps;
        if (isAscii(byte)) restore(byte);
        return ERROR;
      }
      const cps = single(byte);
      if (cps !== null) return cps;
      if (isLead(byte)) {
        lead = byte;
        return CONTINUE;
      }
      return ERROR;
    };
  };
}

const asciiOnly = (byte) => (isAscii(byte) ? [byte] : null);
const asArray = (cp) => (cp === null ? null : [cp]);

export function big5Decoder(index) {
  return leadByteDecoder({
    single: asciiOnly,
    isLead: (byte) => byte >= 0x81 && byte <= 0xfe,
    pair(l, byte) {
      const offset = byte < 0x7f ? 0x40 : 0x62;
      let pointer = null;
      if ((byte >= 0x40 && byte <= 0x7e) || (byte >= 0xa1 && byte <= 0xfe)) pointer = (l - 0x81) * 157 + (byte - offset);
      if (pointer === 1133) return [0x00ca, 0x0304];
      if (pointer === 1135) return [0x00ca, 0x030c];
      if (pointer === 1164) return [0x00ea, 0x0304];
      if (pointer === 1166) return [0x00ea, 0x030c];
      return asArray(codePoint(index, pointer));
    },
  });
}

export function eucKrDecoder(index) {
  return leadByteDecoder({
    single: asciiOnly,
    isLead: (byte) => byte >= 0x81 && byte <= 0xfe,
    pair(l, byte) {
      let pointer = null;
      if (byte >= 0x41 && byte <= 0xfe) pointer = (l - 0x81) * 190 + (byte - 0x41);
      return asArray(codePoint(index, pointer));
    },
  });
}

export function shiftJisDecoder(jis0208) {
  return leadByteDecoder({
    single(byte) {
      if (isAscii(byte) || byte === 0x80) return [byte];
      if (byte >= 0xa1 && byte <= 0xdf) return [0xff61 - 0xa1 + byte];
      return null;
    },
    isLead: (byte) => (byte >= 0x81 && byte <= 0x9f) || (byte >= 0xe0 && byte <= 0xfc),
    pair(l, byte) {
      const offset = byte < 0x7f ? 0x40 : 0x41;
      const leadOffset = l < 0xa0 ? 0x81 : 0xc1;
      let pointer = null;
      if ((byte >= 0x40 && byte <= 0x7e) || (byte >= 0x80 && byte <= 0xfc)) pointer = (l - leadOffset) * 188 + byte - offset;
      if (pointer !== null && pointer >= 8836 && pointer <= 10715) return [0xe000 - 8836 + pointer];
      return asArray(codePoint(jis0208, pointer));
    },
  });
}

// The code points a fresh decoder gives for bytes and then the end of the
// stream, errors replaced by U+FFFD.
export function decode(makeDecoder, bytes) {
  const handler = makeDecoder();
  const stream = [...bytes];
  const restore = (byte) => stream.unshift(byte);
  const output = [];
  for (;;) {
    const byte = stream.length > 0 ? stream.shift() : END;
    const result = handler(byte, restore);
    if (result === FINISHED) return output;
    if (result === ERROR) output.push(REPLACEMENT);
    else if (result !== CONTINUE) output.push(...result);
  }
}
