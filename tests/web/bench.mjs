// Benchmark, not a test: the page on a firmware zip of SIZE MB (the large stand-in library in a
// KoboRoot.tgz with incompressible other files, the zip deflated as the makers' are), in each
// ENGINE (chromium, firefox). Prints the page's size, the time from choosing the zip to the answer
// (best and median of RUNS), the page process's resident memory when the page is idle (VmRSS,
// after its start) and its peak (VmHWM) by the answer, their difference, and the peak of the
// module's WebAssembly memory. The goal: the peak at most 150 MiB above the idle page.
//   node tests/web/bench.mjs [RUNS] [SIZE] [ENGINE...]   (defaults: 3 443 chromium firefox)
//   (MWK_BUILD_DIR: a native tree with the padded stand-ins; MWK_PAGE: the page; MWK_BENCH_ZIP: a
//   zip made by an earlier run, kept there and taken again, to compare two pages on the same zip)
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, statSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { setEngine, browser, closeBrowser, pagePeak, pageResident, tempDir, removeDir, buildDir, pagePath } from './lib.mjs';

const [runsArg, sizeArg, ...engineArgs] = process.argv.slice(2);
const runs = Number(runsArg || 3);
const size = Number(sizeArg || 443);
const engines = engineArgs.length ? engineArgs : ['chromium', 'firefox'];
const work = tempDir('mwk-web-bench.');
const MiB = 2 ** 20;

try {
  const library = join(buildDir, 'sim/padded-lazy/libnickel.so.1.0.0');
  const zip = process.env.MWK_BENCH_ZIP || join(work, 'kobo-update-bench.zip');
  if (!existsSync(zip)) {
    const root = join(work, 'root/usr/local/Kobo');
    mkdirSync(join(root, 'fonts'), { recursive: true });
    const fonts = Math.max(0, Math.round((size * 1e6 - statSync(library).size) / (10 * MiB)));
    for (let i = 0; i < fonts; i++) writeFileSync(join(root, 'fonts', `font${i}.ttf`), randomBytes(10 * MiB));
    copyFileSync(library, join(root, 'libnickel.so.1.0.0'));
    execFileSync('bsdtar', ['-czf', join(work, 'KoboRoot.tgz'), '-C', join(work, 'root'), './usr']);
    execFileSync('bsdtar', ['--format', 'zip', '-cf', zip, '-C', work, 'KoboRoot.tgz']);
    removeDir(join(work, 'root'));
  }
  console.log(`page: ${statSync(pagePath).size} bytes`);
  console.log(`input: ${statSync(zip).size} bytes (library ${statSync(library).size} bytes)`);

  for (const engine of engines) {
    setEngine(engine);
    const times = [], idles = [], peaks = [];
    let wasm = 0, verdict = '';
    for (let i = 0; i < runs; i++) {
      // A fresh browser each run, so that each peak is that run's.
      try {
        const page = await (await browser()).open();
        idles.push(pageResident());
        const started = performance.now();
        await page.setFiles('#fw-file', zip);
        await page.waitFor(() => document.body.dataset.checks === '1');
        times.push(performance.now() - started);
        verdict = await page.evaluate(() => document.getElementById('fw-answer').dataset.verdict);
        wasm = Math.max(wasm, await page.evaluate(() => window.morwickLastCheck.wasmBytes));
        peaks.push(pagePeak());
      } finally {
        await closeBrowser();
      }
    }
    const sorted = [...times].sort((a, b) => a - b);
    const above = peaks.map((p, i) => p - idles[i]);
    const mib = (v) => (v / MiB).toFixed(0);
    console.log(`${engine}: answer ${verdict}; time to the answer best ${(sorted[0] / 1000).toFixed(2)} s, median ` +
                `${(sorted[sorted.length >> 1] / 1000).toFixed(2)} s (${runs} runs)`);
    console.log(`${engine}: page process idle ${idles.map(mib).join('/')} MiB, peak ${peaks.map(mib).join('/')} MiB, ` +
                `above idle ${above.map(mib).join('/')} MiB (goal: at most 150), WebAssembly ${mib(wasm)} MiB`);
  }
} finally {
  removeDir(work);
}
