// Draws the application's icon at every size the desktop asks of an icon
// theme, context/icons/<N>x<N>.png for 16, 32, 48, 64, 128 and 256: a green
// (#26A065) rounded square with white corners bearing a white helmet crest
// with the initials "QM". The shapes are laid out on a 32-unit grid and
// sampled at each size, so the 32 px icon has every letter cell on one
// pixel. Run once by hand (node tools/draw_window_icon.mjs); the PNGs are
// committed, the build decodes the 32 px one into the default window icon
// and installs them all in the hicolor theme. Every pixel is opaque: edges
// are blended against white, never made transparent.
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const GRID = 32;
const SIZES = [16, 32, 48, 64, 128, 256];
const GREEN = [0x26, 0xa0, 0x65];
const WHITE = [0xff, 0xff, 0xff];
const SAMPLES = 4; // per axis, for smooth edges

function insideRoundedSquare(x, y) {
  const r = 7;
  const cx = Math.min(Math.max(x, r), GRID - r);
  const cy = Math.min(Math.max(y, r), GRID - r);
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

// Grid coordinates inside a cell of a letter.
function insideGlyph(x, y) {
  const top = 10;
  const placements = [
    ['Q', 9],
    ['M', 18],
  ];
  for (const [letter, left] of placements) {
    const gx = Math.floor(x - left);
    const gy = Math.floor(y - top);
    if (gx >= 0 && gx < 5 && gy >= 0 && gy < 7 && GLYPHS[letter][gy][gx] === '#') return true;
  }
  return false;
}

function colourAt(px, py, size) {
  const unit = GRID / size;
  let green = 0;
  for (let sy = 0; sy < SAMPLES; sy++) {
    for (let sx = 0; sx < SAMPLES; sx++) {
      const x = (px + (sx + 0.5) / SAMPLES) * unit;
      const y = (py + (sy + 0.5) / SAMPLES) * unit;
      if (insideGlyph(x, y) || (insideRoundedSquare(x, y) && !insideCrest(x, y))) green++;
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

function drawn(size) {
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 4); // filter byte 0, then RGBA
    for (let x = 0; x < size; x++) {
      const [r, g, b] = colourAt(x, y, size);
      row.set([r, g, b, 0xff], 1 + x * 4);
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8 bits, RGBA, deflate, no filter set, no interlace
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const here = path.dirname(fileURLToPath(import.meta.url));
for (const size of SIZES) {
  const png = drawn(size);
  const target = path.join(here, '..', 'context', 'icons', `${size}x${size}.png`);
  writeFileSync(target, png);
  console.log(`wrote ${target} (${png.length} bytes)`);
}
