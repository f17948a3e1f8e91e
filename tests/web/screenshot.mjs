// The README's pictures of the page, made in the browser: its answer for the stand-in library and
// its config panel with the default file.
//   node screenshot.mjs DIR           writes DIR/page-firmware.png and DIR/page-config.png
//   node screenshot.mjs --check DIR   whether the pictures in DIR show what the page answers now
// Each picture carries the text it shows (a PNG text chunk, "Description"), so that the check
// compares what the page says, not pixels, which differ with the browser's version and fonts.
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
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

async function pictures() {
  const browser = await puppeteer.launch({
    executablePath: process.env.MWK_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    // As root (CI) chromium runs only without its sandbox.
    args: ['--no-sandbox', '--disable-gpu'],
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
    writeFileSync(path, withText(png, text));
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
