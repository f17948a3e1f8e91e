// Benchmark, not a test: the page on a firmware zip of about 150 MB (the large stand-in library in a
// KoboRoot.tgz with 140 MB of incompressible other files, the zip deflated as the makers' are).
// Prints the page's size, the time from dropping the zip to the answer (best and median of RUNS)
// and the peak memory of the page's process and of its WebAssembly.
//   node tests/web/bench.mjs [RUNS]      (MWK_BUILD_DIR: a native tree with the padded stand-ins)
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { launch, openPage, tempDir, removeDir, buildDir, pagePath } from './lib.mjs';

const runs = Number(process.argv[2] || 5);
const work = tempDir('mwk-web-bench.');

function rendererPeaks() {
  const parent = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      parent.set(pid, /^PPid:\s+(\d+)$/m.exec(readFileSync(`/proc/${pid}/status`, 'latin1'))[1]);
    } catch (e) { /* ended */ }
  }
  const ours = (pid) => {
    for (let p = pid; p && p !== '0' && p !== '1'; p = parent.get(p)) if (p === String(process.pid)) return true;
    return false;
  };
  let peak = 0;
  for (const pid of parent.keys()) {
    try {
      if (!ours(pid) || !readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes('--type=renderer')) continue;
      peak = Math.max(peak, Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'latin1'))[1]) * 1024);
    } catch (e) { /* ended */ }
  }
  return peak;
}

try {
  const library = join(buildDir, 'sim/padded-lazy/libnickel.so.1.0.0');
  const root = join(work, 'root/usr/local/Kobo');
  mkdirSync(join(root, 'fonts'), { recursive: true });
  for (let i = 0; i < 14; i++) writeFileSync(join(root, 'fonts', `font${i}.ttf`), randomBytes(10 << 20));
  copyFileSync(library, join(root, 'libnickel.so.1.0.0'));
  execFileSync('bsdtar', ['-czf', join(work, 'KoboRoot.tgz'), '-C', join(work, 'root'), './usr']);
  execFileSync('bsdtar', ['--format', 'zip', '-cf', join(work, 'kobo-update-bench.zip'), '-C', work, 'KoboRoot.tgz']);
  const zip = join(work, 'kobo-update-bench.zip');
  console.log(`page: ${statSync(pagePath).size} bytes`);
  console.log(`input: ${statSync(zip).size} bytes (library ${statSync(library).size} bytes)`);

  const times = [];
  let wasm = 0, peak = 0, verdict = '';
  for (let i = 0; i < runs; i++) {
    // A fresh browser each run, so that each peak is that run's.
    const browser = await launch();
    try {
      const { page } = await openPage(browser);
      const started = performance.now();
      await page.setInputFiles('#fw-file', zip);
      await page.waitForSelector('body[data-checks="1"]', { timeout: 600000 });
      times.push(performance.now() - started);
      verdict = await page.evaluate(() => document.getElementById('fw-answer').dataset.verdict);
      wasm = Math.max(wasm, await page.evaluate(() => window.morwickLastCheck.wasmBytes));
      peak = Math.max(peak, rendererPeaks());
    } finally {
      await browser.close();
    }
  }
  times.sort((a, b) => a - b);
  console.log(`answer: ${verdict}`);
  console.log(`time from dropping the zip to the answer: best ${(times[0] / 1000).toFixed(2)} s, median ${(times[times.length >> 1] / 1000).toFixed(2)} s (${runs} runs)`);
  console.log(`peak memory: page process ${(peak / 2 ** 20).toFixed(0)} MiB (VmHWM), WebAssembly ${(wasm / 2 ** 20).toFixed(0)} MiB`);
} finally {
  removeDir(work);
}
