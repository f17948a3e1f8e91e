// The README's pictures of the page, made in the browser: its answer for the stand-in library and
// its config panel with the default file.
//   node screenshot.mjs DIR           writes DIR/page-firmware.png and DIR/page-config.png
//   node screenshot.mjs --check DIR   whether the pictures in DIR show what the page answers now
// Each picture carries the text it shows (a PNG text chunk, "Description"), so that the check
// compares what the page says, not pixels, which differ with the browser's version and fonts.
// A picture whose text and pixels are those of the file already there leaves that file as it is:
// the browser's encoder gives other bytes for the same pixels, which would make a checkout dirty.
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import puppeteer from 'puppeteer-core';
import { buildDir, pageUrl } from './lib.mjs';

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// The PNG with an international text chunk (UTF-8) right after its header chunk.
function withText(png, text) {
  const ihdrEnd = 8 + 8 + png.readUInt32BE(8) + 4;
  const data = Buffer.concat([Buffer.from('Description\0\0\0\0\0', 'latin1'), Buffer.from(text, 'utf8')]);
  return Buffer.concat([png.subarray(0, ihdrEnd), chunk('iTXt', data), png.subarray(ihdrEnd)]);
}

function textOf(png) {
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    if (type === 'iTXt') {
      const data = png.subarray(at + 8, at + 8 + length);
      if (data.toString('latin1', 0, 12) === 'Description\0') return data.subarray(16).toString('utf8');
    }
    at += 12 + length;
  }
  return null;
}

// The pixels of a PNG as the image's rows of bytes, unfiltered; null for one this cannot read
// (only 8-bit, non-interlaced, without palette: what the browser writes).
function pixelsOf(png) {
  const chunks = [];
  let header = null;
  for (let at = 8; at + 8 <= png.length;) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const data = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') header = data;
    if (type === 'IDAT') chunks.push(data);
    at += 12 + length;
  }
  if (!header || header.length < 13) return null;
  const width = header.readUInt32BE(0), height = header.readUInt32BE(4);
  const depth = header[8], colour = header[9], interlace = header[12];
  const channels = { 0: 1, 2: 3, 4: 2, 6: 4 }[colour];
  if (depth !== 8 || interlace !== 0 || !channels) return null;
  let raw;
  try {
    raw = inflateSync(Buffer.concat(chunks));
  } catch (e) {
    return null;
  }
  const stride = width * channels;
  if (raw.length !== height * (stride + 1)) return null;
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else if (filter !== 0) return null;
      out[y * stride + x] = v & 0xff;
    }
  }
  return { width, height, colour, pixels: out };
}

function samePicture(a, b) {
  const pa = pixelsOf(a), pb = pixelsOf(b);
  return pa !== null && pb !== null && pa.width === pb.width && pa.height === pb.height &&
    pa.colour === pb.colour && pa.pixels.equals(pb.pixels) && textOf(a) === textOf(b);
}

async function pictures() {
  const browser = await puppeteer.launch({
    executablePath: process.env.MWK_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    // As root (CI) chromium runs only without its sandbox.
    args: process.getuid?.() === 0 ? ['--no-sandbox', '--disable-gpu'] : ['--disable-gpu'],
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 820, height: 900 });
    await page.goto(pageUrl);
    await page.waitForSelector('body[data-config=ready]');
    await (await page.$('#fw-file')).uploadFile(join(buildDir, 'sim/libnickel.so.1.0.0'));
    await page.waitForSelector('body[data-checks="1"]');
    const firmwareText = await page.evaluate(() => document.getElementById('fw-answer').dataset.owners);
    const firmware = Buffer.from(await (await page.$('#firmware')).screenshot());
    // The panel as it opens: no file given, so the default file.
    const configText = await page.evaluate(() => [...document.querySelectorAll(
      '#cfg-warnings li, #cfg-summary, #cfg-prompt')].map((e) => e.textContent).join('\n'));
    const config = Buffer.from(await (await page.$('#config')).screenshot());
    return [['page-firmware.png', firmware, firmwareText], ['page-config.png', config, configText]];
  } finally {
    await browser.close();
  }
}

const args = process.argv.slice(2);
const check = args[0] === '--check';
const dir = check ? args[1] : args[0];
if (!dir) {
  console.error('usage: node screenshot.mjs [--check] DIR');
  process.exit(2);
}
let stale = 0;
for (const [name, png, text] of await pictures()) {
  const path = join(dir, name);
  if (!check) {
    mkdirSync(dir, { recursive: true });
    const picture = withText(png, text);
    let old = null;
    try {
      old = readFileSync(path);
    } catch (e) {
      // none yet
    }
    if (old && samePicture(old, picture)) {
      console.log(`screenshot: ${path} (unchanged)`);
      continue;
    }
    writeFileSync(path, picture);
    console.log(`screenshot: ${path}`);
    continue;
  }
  let shown = null;
  try {
    shown = textOf(readFileSync(path));
  } catch (e) {
    // missing: stale
  }
  if (shown !== text) {
    console.error(`screenshot: ${path} does not show what the page answers now; make it again with tools/web.sh --screenshot`);
    stale++;
  }
}
process.exit(stale ? 1 : 0);
