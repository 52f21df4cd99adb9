// Draws the page's five images: the product crest, the whole orvik helmet and
// the three alpha masks of the identity mark. The masks are drawn at the
// master's shape and shrunk to twice the largest mark the page shows, so the
// engine never scales a master-sized mask on a paint. Run by hand, never by the
// build: node tools/draw_page_images.mjs [web folder]; the web folder
// defaults to this checkout's web/. The PNGs it writes are committed, and a
// run over an unchanged script reproduces them byte for byte.
import { writeFileSync, mkdirSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const CRC_TABLE = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
function png(width, height, channels, pixels) {
  const colourType = { 1: 0, 2: 4, 3: 2, 4: 6 }[channels];
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; ihdr[9] = colourType; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  const stride = width * channels;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (stride + 1)] = 0;
    pixels.copy(raw, y * (stride + 1) + 1, y * stride, (y + 1) * stride);
  }
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}

// The helmet in unit coordinates (0..1 across, 0..1 down): a dome, straight
// cheeks and a point at the chin.
function insideHelmet(u, v) {
  const cx = 0.5, half = 0.36, domeBottom = 0.42, cheekBottom = 0.72, top = 0.08, chin = 0.95;
  if (v < top || v > chin) return false;
  if (v <= domeBottom) {
    const ry = domeBottom - top;
    return ((u - cx) / half) ** 2 + ((v - domeBottom) / ry) ** 2 <= 1;
  }
  if (v <= cheekBottom) return Math.abs(u - cx) <= half;
  return Math.abs(u - cx) <= half * (1 - (v - cheekBottom) / (chin - cheekBottom));
}
const GLYPHS = {
  Q: ['.###.', '#...#', '#...#', '#...#', '#.#.#', '#..#.', '.##.#'],
  M: ['#...#', '##.##', '#.#.#', '#.#.#', '#...#', '#...#', '#...#'],
};

function drawCrest() {
  const S = 64, SS = 4;
  const out = Buffer.alloc(S * S * 3);
  const green = [0x2e, 0x9d, 0x57], white = [255, 255, 255];
  for (let py = 0; py < S; py++) {
    for (let px = 0; px < S; px++) {
      let g = 0, w = 0;
      for (let sy = 0; sy < SS; sy++) for (let sx = 0; sx < SS; sx++) {
        const x = px + (sx + 0.5) / SS, y = py + (sy + 0.5) / SS;
        const r = 14, cx = Math.min(Math.max(x, r), S - r), cy = Math.min(Math.max(y, r), S - r);
        const inSquare = (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
        if (!inSquare) { w++; continue; }
        if (insideHelmet((x - 10) / 44, (y - 6) / 54)) w++;
        else g++;
      }
      let colour = [0, 1, 2].map((i) => Math.round((green[i] * g + white[i] * w) / (SS * SS)));
      // The initials sit in green on the white helmet.
      const top = 26;
      for (const [letter, left] of [['Q', 20], ['M', 33]]) {
        const gx = Math.floor((px - left) / 2), gy = Math.floor((py - top) / 2);
        if (gx >= 0 && gx < 5 && gy >= 0 && gy < 7 && GLYPHS[letter][gy][gx] === '#') colour = green;
      }
      out.set(colour, (py * S + px) * 3);
    }
  }
  return png(S, S, 3, out);
}

const W = 1420, H = 1490;

// The identity mark's helmet in the master's own units (1420 across, 1490
// down), drawn around the letter band: the letters are centred at 691.4 and
// may run across 0.6697 of the width (216 to 1167) between the cap line at
// 680 and the baseline at 991, so the cheeks stand straight and clear of
// that band, the eye slits above it and the chin's lines below.
const MARK = { cx: 691.4, half: 545, top: 70, domeBottom: 520, cheekBottom: 1060, chin: 1420, chinHalf: 150 };
function insideFace(x, y) {
  const { cx, half, top, domeBottom, cheekBottom, chin, chinHalf } = MARK;
  if (y < top || y > chin) return false;
  if (y <= domeBottom) return ((x - cx) / half) ** 2 + ((y - domeBottom) / (domeBottom - top)) ** 2 <= 1;
  if (y <= cheekBottom) return Math.abs(x - cx) <= half;
  return Math.abs(x - cx) <= half - (half - chinHalf) * (y - cheekBottom) / (chin - cheekBottom);
}
// The ear pieces: a rounded block on each side of the face.
function insideEar(x, y) {
  const { cx, half } = MARK;
  const top = 600, bottom = 900, r = 40;
  for (const [left, right] of [[cx - half - 85, cx - half + 10], [cx + half - 10, cx + half + 85]]) {
    if (x < left || x > right || y < top || y > bottom) continue;
    const nx = Math.min(Math.max(x, left + r), right - r), ny = Math.min(Math.max(y, top + r), bottom - r);
    if ((x - nx) ** 2 + (y - ny) ** 2 <= r * r) return true;
  }
  return false;
}
const insideMark = (x, y) => insideFace(x, y) || insideEar(x, y);
// Structure lines: the outline (inside the edge), the crown's ridge, the
// brow band with two narrow eye slits, and the lines that split the chin.
function onMarkStructure(x, y) {
  if (!insideMark(x, y)) return false;
  const w = 38;
  for (const [dx, dy] of [[w, 0], [-w, 0], [0, w], [0, -w], [w, w], [-w, -w], [w, -w], [-w, w]]) {
    if (!insideMark(x + dx, y + dy)) return true;
  }
  const { cx } = MARK;
  const ridge = Math.abs(x - cx) < 18 && y < 500;
  const brow = y >= 500 && y <= 536;
  const eyes = y >= 570 && y <= 612 && Math.abs(x - cx) >= 110 && Math.abs(x - cx) <= 420;
  const chinLines = y >= 1110 && y <= 1400 && [cx - 75, cx + 75].some((at) => Math.abs(x - at) < 14);
  return ridge || brow || eyes || chinLines;
}

function masks() {
  const fill = Buffer.alloc(W * H), structure = Buffer.alloc(W * H), glow = Buffer.alloc(W * H);
  for (let y = 0; y < H; y++) for (let x = 0; x < W; x++) {
    const i = y * W + x;
    if (insideMark(x + 0.5, y + 0.5)) fill[i] = 255;
    if (onMarkStructure(x + 0.5, y + 0.5)) structure[i] = 255;
  }
  // The glow: the fill blurred on a coarse grid and spread outward.
  const step = 10, gw = Math.ceil(W / step), gh = Math.ceil(H / step);
  let grid = new Float32Array(gw * gh);
  for (let gy = 0; gy < gh; gy++) for (let gx = 0; gx < gw; gx++) {
    grid[gy * gw + gx] = insideMark(gx * step + step / 2, gy * step + step / 2) ? 1 : 0;
  }
  for (let pass = 0; pass < 6; pass++) {
    const next = new Float32Array(gw * gh);
    for (let gy = 0; gy < gh; gy++) for (let gx = 0; gx < gw; gx++) {
      let sum = 0, n = 0;
      for (let dy = -3; dy <= 3; dy++) for (let dx = -3; dx <= 3; dx++) {
        const xx = gx + dx, yy = gy + dy;
        if (xx < 0 || yy < 0 || xx >= gw || yy >= gh) continue;
        sum += grid[yy * gw + xx]; n++;
      }
      next[gy * gw + gx] = sum / n;
    }
    grid = next;
  }
  for (let y = 0; y < H; y++) for (let x = 0; x < W; x++) {
    const fx = Math.min(gw - 1.001, Math.max(0, x / step - 0.5)), fy = Math.min(gh - 1.001, Math.max(0, y / step - 0.5));
    const x0 = Math.floor(fx), y0 = Math.floor(fy), ax = fx - x0, ay = fy - y0;
    const at = (xx, yy) => grid[yy * gw + xx];
    const value = at(x0, y0) * (1 - ax) * (1 - ay) + at(x0 + 1, y0) * ax * (1 - ay)
      + at(x0, y0 + 1) * (1 - ax) * ay + at(x0 + 1, y0 + 1) * ax * ay;
    glow[y * W + x] = Math.round(Math.min(1, value * 1.6) * 255);
  }
  return { fill, structure, glow };
}

function helmetColour({ fill, structure, glow }) {
  const out = Buffer.alloc(W * H * 4);
  const teal = [0x26, 0xa6, 0x9a], warm = [0xff, 0xf9, 0xef];
  for (let i = 0; i < W * H; i++) {
    let rgb, alpha;
    if (structure[i]) { rgb = warm; alpha = 255; }
    else if (fill[i]) { rgb = teal; alpha = 255; }
    else { rgb = teal; alpha = Math.round(glow[i] * 0.5); }
    out.set([...rgb, alpha], i * 4);
  }
  return png(W, H, 4, out);
}

const webRoot = process.argv[2] ?? path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'web');
const layers = masks();
mkdirSync(path.join(webRoot, 'src/assets/orvik-identity'), { recursive: true });
writeFileSync(path.join(webRoot, 'crest.png'), drawCrest());
writeFileSync(path.join(webRoot, 'crest-orvik.png'), helmetColour(layers));
// The largest mark is 64 px high; its masks carry twice that for HiDPI.
const MASK_HEIGHT = 128;
const MASK_WIDTH = Math.round(MASK_HEIGHT * W / H);
// White with the layer as its alpha, each mask pixel the mean of the master
// pixels it covers.
function alphaMask(layer) {
  const sum = new Float64Array(MASK_WIDTH * MASK_HEIGHT), count = new Float64Array(MASK_WIDTH * MASK_HEIGHT);
  for (let y = 0; y < H; y++) {
    const ty = Math.floor(y * MASK_HEIGHT / H);
    for (let x = 0; x < W; x++) {
      const i = ty * MASK_WIDTH + Math.floor(x * MASK_WIDTH / W);
      sum[i] += layer[y * W + x];
      count[i] += 1;
    }
  }
  const out = Buffer.alloc(MASK_WIDTH * MASK_HEIGHT * 2);
  for (let i = 0; i < sum.length; i++) {
    out[i * 2] = 255;
    out[i * 2 + 1] = Math.round(sum[i] / count[i]);
  }
  return png(MASK_WIDTH, MASK_HEIGHT, 2, out);
}
for (const name of ['glow', 'fill', 'structure']) {
  writeFileSync(path.join(webRoot, `src/assets/orvik-identity/layer-${name}.png`), alphaMask(layers[name]));
}
