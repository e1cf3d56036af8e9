// Windows-1251 encoder. Password digests are made from these bytes so that
// they match the digests the administrator program stores for Cyrillic texts.

// Code points of bytes 0x80..0xFF, in byte order.
const HIGH_HALF =
  '\u0402\u0403\u201A\u0453\u201E\u2026\u2020\u2021\u20AC\u2030\u0409\u2039\u040A\u040C\u040B\u040F' +
  '\u0452\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u0098\u2122\u0459\u203A\u045A\u045C\u045B\u045F' +
  '\u00A0\u040E\u045E\u0408\u00A4\u0490\u00A6\u00A7\u0401\u00A9\u0404\u00AB\u00AC\u00AD\u00AE\u0407' +
  '\u00B0\u00B1\u0406\u0456\u0491\u00B5\u00B6\u00B7\u0451\u2116\u0454\u00BB\u0458\u0405\u0455\u0457';

const TO_BYTE = new Map();
for (let i = 0; i < HIGH_HALF.length; i++) TO_BYTE.set(HIGH_HALF.charCodeAt(i), 0x80 + i);
for (let c = 0x0410; c <= 0x044f; c++) TO_BYTE.set(c, 0xc0 + (c - 0x0410));

// Characters outside the code page become "?", as Windows converts them.
export function encodeCp1251(text) {
  const out = new Uint8Array(text.length);
  let n = 0;
  for (const ch of String(text)) {
    const c = ch.codePointAt(0);
    if (c < 0x80) out[n++] = c;
    else out[n++] = TO_BYTE.has(c) ? TO_BYTE.get(c) : 0x3f;
  }
  return out.subarray(0, n);
}
