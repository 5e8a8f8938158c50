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
export function big5Decoder(index) {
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
        const offset = byte < 0x7f ? 0x40 : 0x62;
        let pointer = null;
        if ((byte >= 0x40 && byte <= 0x7e) || (byte >= 0xa1 && byte <= 0xfe)) pointer = (l - 0x81) * 157 + (byte - offset);
        if (pointer === 1133) return [0x00ca, 0x0304];
        if (pointer === 1135) return [0x00ca, 0x030c];
        if (pointer === 1164) return [0x00ea, 0x0304];
        if (pointer === 1166) return [0x00ea, 0x030c];
        const cp = codePoint(index, pointer);
        if (cp !== null) return [cp];
        if (isAscii(byte)) restore(byte);
        return ERROR;
      }
      if (isAscii(byte)) return [byte];
      if (byte >= 0x81 && byte <= 0xfe) {
        lead = byte;
        return CONTINUE;
      }
      return ERROR;
    };
  };
}

export function eucKrDecoder(index) {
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
        let pointer = null;
        if (byte >= 0x41 && byte <= 0xfe) pointer = (l - 0x81) * 190 + (byte - 0x41);
        const cp = codePoint(index, pointer);
        if (cp !== null) return [cp];
        if (isAscii(byte)) restore(byte);
        return ERROR;
      }
      if (isAscii(byte)) return [byte];
      if (byte >= 0x81 && byte <= 0xfe) {
        lead = byte;
        return CONTINUE;
      }
      return ERROR;
    };
  };
}

export function shiftJisDecoder(jis0208) {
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
        const offset = byte < 0x7f ? 0x40 : 0x41;
        const leadOffset = l < 0xa0 ? 0x81 : 0xc1;
        let pointer = null;
        if ((byte >= 0x40 && byte <= 0x7e) || (byte >= 0x80 && byte <= 0xfc)) pointer = (l - leadOffset) * 188 + byte - offset;
        if (pointer !== null && pointer >= 8836 && pointer <= 10715) return [0xe000 - 8836 + pointer];
        const cp = codePoint(jis0208, pointer);
        if (cp !== null) return [cp];
        if (isAscii(byte)) restore(byte);
        return ERROR;
      }
      if (isAscii(byte) || byte === 0x80) return [byte];
      if (byte >= 0xa1 && byte <= 0xdf) return [0xff61 - 0xa1 + byte];
      if ((byte >= 0x81 && byte <= 0x9f) || (byte >= 0xe0 && byte <= 0xfc)) {
        lead = byte;
        return CONTINUE;
      }
      return ERROR;
    };
  };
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
