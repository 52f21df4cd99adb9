// Draws the default window icon, context/icons/32x32.png: a green (#26A065)
// rounded square with white corners bearing a white helmet crest with the
// initials "QM". Run once by hand (node tools/draw_window_icon.mjs); the PNG is
// committed and the build decodes it into the 32 x 32 RGBA icon. Every pixel
// is opaque: edges are blended against white, never made transparent.
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const SIZE = 32;
const GREEN = [0x26, 0xa0, 0x65];
const WHITE = [0xff, 0xff, 0xff];
const SAMPLES = 4; // per axis, for smooth edges

function insideRoundedSquare(x, y) {
  const r = 7;
  const cx = Math.min(Math.max(x, r), SIZE - r);
  const cy = Math.min(Math.max(y, r), SIZE - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}

// A helmet crest: a domed top, straight sides, and a point at the bottom.
function insideCrest(x, y) {
  const cx = 16;
  const halfWidth = 10;
  const domeBottom = 13;
  if (y < 4 || y > 29) return false;
  if (y <= domeBottom) return (x - cx) ** 2 / (halfWidth * halfWidth) + (y - domeBottom) ** 2 / 81 <= 1;
  if (y <= 21) return Math.abs(x - cx) <= halfWidth;
  const taper = halfWidth * (1 - (y - 21) / 8);
  return Math.abs(x - cx) <= taper;
}

const GLYPHS = {
  Q: ['.###.', '#...#', '#...#', '#...#', '#.#.#', '#..#.', '.##.#'],
  M: ['#...#', '##.##', '#.#.#', '#.#.#', '#...#', '#...#', '#...#'],
};

function glyphPixel(px, py) {
  const top = 10;
  const placements = [
    ['Q', 9],
    ['M', 18],
  ];
  for (const [letter, left] of placements) {
    const gx = px - left;
    const gy = py - top;
    if (gx >= 0 && gx < 5 && gy >= 0 && gy < 7 && GLYPHS[letter][gy][gx] === '#') return true;
  }
  return false;
}

function colourAt(px, py) {
  if (glyphPixel(px, py)) return GREEN;
  let green = 0;
  for (let sy = 0; sy < SAMPLES; sy++) {
    for (let sx = 0; sx < SAMPLES; sx++) {
      const x = px + (sx + 0.5) / SAMPLES;
      const y = py + (sy + 0.5) / SAMPLES;
      if (insideRoundedSquare(x, y) && !insideCrest(x, y)) green++;
    }
  }
  const share = green / (SAMPLES * SAMPLES);
  return WHITE.map((w, i) => Math.round(w + (GREEN[i] - w) * share));
}

const CRC_TABLE = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

const rows = [];
for (let y = 0; y < SIZE; y++) {
  const row = Buffer.alloc(1 + SIZE * 4); // filter byte 0, then RGBA
  for (let x = 0; x < SIZE; x++) {
    const [r, g, b] = colourAt(x, y);
    row.set([r, g, b, 0xff], 1 + x * 4);
  }
  rows.push(row);
}

const header = Buffer.alloc(13);
header.writeUInt32BE(SIZE, 0);
header.writeUInt32BE(SIZE, 4);
header.set([8, 6, 0, 0, 0], 8); // 8 bits, RGBA, deflate, no filter set, no interlace

const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', header),
  chunk('IDAT', deflateSync(Buffer.concat(rows), { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);

const here = path.dirname(fileURLToPath(import.meta.url));
const target = path.join(here, '..', 'context', 'icons', '32x32.png');
writeFileSync(target, png);
console.log(`wrote ${target} (${png.length} bytes)`);
