import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { passwordDigest, md5Bytes, toHexUpper } from '../../html/js/md5.js';
import { encodeCp1251 } from '../../html/js/cp1251.js';

test('password digests of Windows-1251 bytes, upper-case hex', () => {
  // Cyrillic values: printf '%s' TEXT | iconv -f UTF-8 -t CP1251 | md5sum, upper-cased.
  const cases = [
    ['', 'D41D8CD98F00B204E9800998ECF8427E'],
    ['abc', '900150983CD24FB0D6963F7D28E17F72'],
    ['12345', '827CCB0EEA8A706C4C34A16891F84E7B'],
    ['пароль', '749789E4982B0C563F6729AAC100A614'],
    ['Пароль123', 'AA710476E0054592EEFCAE6CA2D9136E'],
    ['ёЁ№', '093E2915F163556D80C0CA0F54575D97'],
    ['Привет, мир!', '5BA3109591C14902B71103BD5C0250B7'],
  ];
  for (const [text, digest] of cases) assert.equal(passwordDigest(text), digest, JSON.stringify(text));
});

test('MD5 agrees with the reference for every length around block borders', () => {
  for (let len = 0; len <= 200; len++) {
    const bytes = Uint8Array.from({ length: len }, (_, i) => (i * 37 + len) & 0xff);
    const want = crypto.createHash('md5').update(bytes).digest('hex').toUpperCase();
    assert.equal(toHexUpper(md5Bytes(bytes)), want, `length ${len}`);
  }
});

test('Windows-1251 encoder is the inverse of the code page for every byte', () => {
  const decoder = new TextDecoder('windows-1251');
  for (let b = 0; b < 256; b++) {
    const ch = decoder.decode(Uint8Array.of(b));
    assert.deepEqual(Array.from(encodeCp1251(ch)), [b], `byte 0x${b.toString(16)} (${ch})`);
  }
});

test('characters outside the code page become "?"', () => {
  assert.deepEqual(Array.from(encodeCp1251('a€ł中😀')), [0x61, 0x88, 0x3f, 0x3f, 0x3f]);
});
