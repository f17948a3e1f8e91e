// Helpers of the page's tests: the browsers (Debian's chromium and firefox-esr through
// puppeteer-core, WebKitGTK's MiniBrowser through WebKitWebDriver in a virtual display through
// selenium-webdriver), the page opened from disk as a user opens it, and the stand-in device and
// the command line to compare with. Every engine is driven through the same few calls (`open`
// gives a page with evaluate, waitFor, setFiles, click, press, resize), so that each test runs
// unchanged in all three.
import puppeteer from 'puppeteer-core';
import { Builder, By, Key } from 'selenium-webdriver';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, '../..');
export const buildDir = process.env.MWK_BUILD_DIR || join(root, 'build/native');
export const pagePath = process.env.MWK_PAGE || join(root, 'out/morwick.html');
export const pageUrl = pathToFileURL(pagePath).href;

// Waits are for events; this ceiling is only for a page that never answers.
const ceiling = Number(process.env.MWK_CEILING_MS) || 600000;

export const engineNames = ['chromium', 'firefox', 'webkit'];
let engine = process.env.MWK_ENGINE || 'chromium';
export function setEngine(name) {
  if (!engineNames.includes(name)) throw new Error(`unknown engine ${name}`);
  engine = name;
}
export const engineName = () => engine;

// A free TCP port of this machine, for WebKitWebDriver.
function freePort() {
  return new Promise((done, failed) => {
    const server = createServer();
    server.once('error', failed);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

// The expression that calls `fn` (a function, or its source) with `args` in the page. Each
// engine evaluates it as its driver's own script, which the page's policy does not govern.
const call = (fn, args) => `(${fn.toString()})(...${JSON.stringify(args)})`;

// Resolves once `test(...args)` holds in the page, checked at every change of the document.
const waiter = `async (test, ...args) => new Promise((done) => {
  const check = () => { if (test(...args)) { observer.disconnect(); done(true); } };
  const observer = new MutationObserver(check);
  observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  check();
})`;

// What the page itself records from its first moment (puppeteer) or from its load (WebKit): the
// requests its policy blocked, and its errors.
function recorder() {
  if (window.morwickBlocked) return;
  window.morwickBlocked = [];
  window.morwickErrors = [];
  document.addEventListener('securitypolicyviolation', (e) => window.morwickBlocked.push(e.blockedURI));
  window.addEventListener('error', (e) => window.morwickErrors.push(String(e.message)));
  window.addEventListener('unhandledrejection', (e) => window.morwickErrors.push(String(e.reason)));
}

function pageRecords() {
  return {
    blocked: window.morwickBlocked || [],
    errors: window.morwickErrors || [],
    fetched: performance.getEntriesByType('resource').map((r) => r.name)
      .filter((name) => !name.startsWith('data:') && !name.startsWith('blob:')),
  };
}

// LANGUAGE, when given, is the browser's language as its owner sets it ("de-DE"): Firefox's
// preferred languages, chromium's user interface language.
async function puppeteerBrowser(name, language) {
  const browser = await puppeteer.launch(name === 'firefox' ? {
    browser: 'firefox',
    executablePath: process.env.MWK_FIREFOX || '/usr/bin/firefox-esr',
    headless: true,
    protocolTimeout: ceiling,
    ...(language ? { extraPrefsFirefox: { 'intl.accept_languages': `${language}, ${language.split('-')[0]}` } } : {}),
  } : {
    executablePath: process.env.MWK_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    // As root (CI) chromium runs only without its sandbox.
    args: [...(process.getuid?.() === 0 ? ['--no-sandbox', '--disable-gpu'] : ['--disable-gpu']),
           ...(language ? [`--lang=${language}`, `--accept-lang=${language},${language.split("-")[0]}`] : [])],
    protocolTimeout: ceiling,
  });
  let current = null;
  return {
    name,
    process: () => browser.process(),
    async open({ width = 1024, height = 900 } = {}) {
      const page = await browser.newPage();
      page.setDefaultTimeout(ceiling);
      await page.setViewport({ width, height });
      const requests = [];
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await page.setRequestInterception(true);
      page.on('request', (request) => {
        const url = request.url();
        if (url === pageUrl || url.startsWith('data:') || url.startsWith('blob:')) return request.continue();
        requests.push(url);
        return request.abort();
      });
      await page.evaluateOnNewDocument(recorder);
      await page.goto(pageUrl);
      // Each area of the tests has its page, a tab of the same browser: a tab in the background
      // is not drawn, so the one in use comes to the front first.
      const front = async () => {
        if (current !== page) await page.bringToFront();
        current = page;
      };
      const session = {
        engine: name,
        waitFor: (fn, ...args) => page.evaluate(`(${waiter})(${fn.toString()}, ...${JSON.stringify(args)})`),
        evaluate: (fn, ...args) => page.evaluate(call(fn, args)),
        async setFiles(selector, path) {
          await front();
          const input = await page.$(selector);
          await input.uploadFile(path);
        },
        click: (selector) => front().then(() => page.click(selector)),
        async press(selector, key) {
          await front();
          await page.focus(selector);
          await page.keyboard.press(key === 'Space' ? ' ' : key);
        },
        resize: (w, h) => front().then(() => page.setViewport({ width: w, height: h })),
        async records() {
          const r = await page.evaluate(pageRecords);
          return { requests: requests.concat(r.blocked, r.fetched), errors: errors.concat(r.errors) };
        },
        close: () => page.close(),
      };
      await session.waitFor(() => document.body.dataset.config === 'ready');
      return session;
    },
    close: () => browser.close(),
  };
}

// A locale of LANGUAGE ("de-DE") built from the locales package's sources into a folder of this
// run's (glibc finds it through LOCPATH): the machine's own locales stay as they are.
function localeOf(language) {
  const dir = tempDir('mwk-web-locale.');
  const name = `${language.replace('-', '_')}.UTF-8`;
  execFileSync('localedef', ['-i', language.replace('-', '_'), '-f', 'UTF-8', join(dir, name)], { stdio: ['ignore', 'ignore', 'inherit'] });
  return { LOCPATH: dir, LANG: name, LC_ALL: name };
}

// LANGUAGE, when given, is the browser's language as the desktop sets it for its programs: the
// locale, which WebKitGTK takes its languages from.
async function webkitBrowser(language, phone) {
  const port = await freePort();
  const locale = language ? localeOf(language) : {};
  // WebKitWebDriver starts MiniBrowser for each session, in the virtual display of xvfb-run.
  const server = spawn('xvfb-run', ['-a', '-s', `-screen 0 ${phone ? '360x800' : '1280x1024'}x24`, 'WebKitWebDriver', `--port=${port}`], {
    detached: true, stdio: ['ignore', 'ignore', 'inherit'],
    env: { ...process.env, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: process.getuid() === 0 ? '1' : '',
           ...locale },
  });
  const stop = () => {
    try { process.kill(-server.pid, 'SIGTERM'); } catch (e) { /* ended */ }
    if (locale.LOCPATH) removeDir(locale.LOCPATH);
  };
  const drivers = [];
  try {
    // The driver answers once it listens; its status says so.
    for (let ready = false; !ready;) {
      if (server.exitCode !== null) throw new Error(`WebKitWebDriver ended (${server.exitCode})`);
      ready = await fetch(`http://127.0.0.1:${port}/status`).then((r) => r.ok, () => false);
      if (!ready) await new Promise((r) => setTimeout(r, 100));
    }
  } catch (e) {
    stop();
    throw e;
  }
  return {
    name: 'webkit',
    process: () => server,
    async open({ width = 1024, height = 900 } = {}) {
      const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities({
        browserName: 'MiniBrowser',
        'webkitgtk:browserOptions': {
          binary: process.env.MWK_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
          args: phone ? ['--automation', '--full-screen'] : ['--automation'],
        },
      }).build();
      drivers.push(driver);
      await driver.manage().setTimeouts({ script: ceiling, pageLoad: ceiling });
      await driver.manage().window().setRect({ width, height });
      await driver.get(pageUrl);
      const evaluate = (fn, ...args) => driver.executeScript('return ' + call(fn, args));
      await evaluate(recorder);
      const session = {
        engine: 'webkit',
        evaluate,
        waitFor: (fn, ...args) => driver.executeScript(`return (${waiter})(${fn.toString()}, ...${JSON.stringify(args)})`),
        setFiles: (selector, path) => driver.findElement(By.css(selector)).sendKeys(path),
        click: (selector) => driver.findElement(By.css(selector)).click(),
        async press(selector, key) {
          await evaluate((s) => document.querySelector(s).focus(), selector);
          await driver.actions().keyDown(key === 'Space' ? Key.SPACE : key).keyUp(key === 'Space' ? Key.SPACE : key).perform();
        },
        resize: (w, h) => driver.manage().window().setRect({ width: w, height: h }),
        async records() {
          const r = await evaluate(pageRecords);
          return { requests: r.blocked.concat(r.fetched), errors: r.errors };
        },
        close: () => driver.quit(),
      };
      await session.waitFor(() => document.body.dataset.config === 'ready');
      return session;
    },
    async close() {
      for (const driver of drivers) await driver.quit().catch(() => {});
      stop();
    },
  };
}

// The browser of the engine set for this run; one start serves every test of the run.
let started = null;
export function browser() {
  if (!started) started = engine === 'webkit' ? webkitBrowser() : puppeteerBrowser(engine);
  return started;
}
export async function closeBrowser() {
  if (started) await (await started).close();
  started = opened = null;
}

// The page, opened once for the run: every area of the tests uses it in turn, as an owner uses
// one page for everything (and WebKitWebDriver drives one page at a time). The tests compare it
// with the command line and the device, which speak English: it speaks English whatever the
// machine's language, and a test that switches it to German switches it back.
let opened = null;
export async function openPage() {
  if (!opened) {
    opened = browser().then((b) => b.open()).then(async (session) => {
      if (await session.evaluate(() => document.documentElement.lang) !== 'en') await session.click('#lang-en');
      return session;
    });
  }
  const session = await opened;
  return { ...session, close: async () => {} };
}

// A browser of the run's engine of its own, its language LANGUAGE ("de-DE"), and the page opened
// in it: { session, close }.
export async function openInLanguage(language) {
  const other = await (engine === "webkit" ? webkitBrowser(language, true) : puppeteerBrowser(engine, language));
  try {
    return { session: await other.open({ width: 360, height: 800 }), close: () => other.close() };
  } catch (e) {
    await other.close();
    throw e;
  }
}

// The bytes the page's download link offers, as the owner gets them with a tap.
export async function downloaded(session) {
  const got = await session.evaluate(async () => {
    const link = document.getElementById('cfg-download');
    if (link.hidden || !link.href.startsWith('blob:')) return null;
    const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
    let text = '';
    for (const b of bytes) text += String.fromCharCode(b);
    return { name: link.download, base64: btoa(text) };
  });
  return got && { name: got.name, bytes: Buffer.from(got.base64, 'base64') };
}

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

export function removeDir(dir) {
  rmSync(dir, { recursive: true, force: true });
}

// A mod log line as the page and the device's user read it: without time stamp, version and
// source location.
export function logMessage(line) {
  const m = /^(?:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )?Morwick [^ ]*: (.*) \([^ ()]*:\d+\)$/s.exec(line);
  return m ? m[1] : line;
}

export function isWarning(message) {
  return message.startsWith('warning: ') || message.includes('KOBOeReader/.adds/morwick/config');
}

// A log line's bytes as text: UTF-8 where they are, every other byte and every control character
// as \xNN, its value.
export function logText(bytes) {
  let text = '';
  for (let at = 0; at < bytes.length;) {
    const b = bytes[at];
    const length = b < 0x80 ? 1 : b >= 0xc2 && b < 0xe0 ? 2 : b >= 0xe0 && b < 0xf0 ? 3 : b >= 0xf0 && b < 0xf5 ? 4 : 0;
    const piece = length ? bytes.subarray(at, at + length) : null;
    let decoded = null;
    if (piece && piece.length === length) {
      try {
        decoded = new TextDecoder('utf-8', { fatal: true }).decode(piece);
      } catch (e) {
        decoded = null;
      }
    }
    if (decoded === null) {
      text += '\\x' + b.toString(16).padStart(2, '0');
      at++;
      continue;
    }
    const c = decoded.codePointAt(0);
    text += (c < 0x20 && c !== 0x09) || (c >= 0x7f && c <= 0x9f) || c === 0xfeff ? '\\x' + c.toString(16).padStart(2, '0') : decoded;
    at += length;
  }
  return text;
}

// The distinct warnings of a mod log, in the order of their first line.
export function distinctWarnings(logBytes) {
  const lines = [];
  for (let start = 0; start < logBytes.length;) {
    let end = logBytes.indexOf(0x0a, start);
    if (end < 0) end = logBytes.length;
    if (end > start) lines.push(logMessage(logText(logBytes.subarray(start, end))));
    start = end + 1;
  }
  return [...new Set(lines.filter(isWarning))];
}

// One run of the stand-in device (standin.sh); its morwick.log, config and output.
export function standin(args) {
  const out = tempDir('mwk-web-out.');
  try {
    execFileSync('bash', [join(here, 'standin.sh'), ...args, out], {
      env: { ...process.env, MWK_BUILD_DIR: buildDir },
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    const read = (f) => (existsSync(join(out, f)) ? readFileSync(join(out, f)) : null);
    return { log: read('morwick.log') || Buffer.alloc(0), config: read('config'), stdout: read('stdout').toString() };
  } finally {
    removeDir(out);
  }
}

// The stand-in host's "widget NAME: k=v ..." lines, as records.
export function widgets(stdout) {
  const found = {};
  for (const line of stdout.split('\n')) {
    const m = /^widget (\S+): (.*)$/.exec(line);
    if (!m || m[2] === 'missing') continue;
    const fields = {};
    for (const part of m[2].split(' ')) {
      const eq = part.indexOf('=');
      if (eq > 0) fields[part.slice(0, eq)] = part.slice(eq + 1);
    }
    fields.text = m[2].includes(' text=') ? m[2].slice(m[2].indexOf(' text=') + 6) : '';
    found[m[1]] = fields;
  }
  return found;
}

export function writeTemp(dir, name, bytes) {
  const path = join(dir, name);
  writeFileSync(path, bytes);
  return path;
}

// The path of the firmware variant NAME of tests/fwcheck (libraries.txt of the native tree).
export const library = (name) => readFileSync(join(buildDir, 'tests/fwcheck/libraries.txt'), 'utf8')
  .split('\n').map((l) => l.split(' ')).find(([n]) => n === name)[2];

// The library LIB in a KoboRoot.tgz in a firmware zip, as the makers publish it, in a folder of
// its own under DIR.
let zips = 0;
export function firmwareZip(dir, name, lib) {
  const folder = join(dir, `${name}-${++zips}`);
  mkdirSync(join(folder, 'root/usr/local/Kobo'), { recursive: true });
  copyFileSync(lib, join(folder, 'root/usr/local/Kobo/libnickel.so.1.0.0'));
  execFileSync('bsdtar', ['-czf', join(folder, 'KoboRoot.tgz'), '-C', join(folder, 'root'), './usr']);
  execFileSync('bsdtar', ['--format', 'zip', '-cf', join(folder, `kobo-update-${name}.zip`), '-C', folder, 'KoboRoot.tgz']);
  return join(folder, `kobo-update-${name}.zip`);
}

// A file to choose in the page, in a folder of its own: a browser takes the same path chosen
// again for no change at all.
let chosen = 0;
export function fileToChoose(dir, name, bytes) {
  const folder = join(dir, `choice-${++chosen}`);
  mkdirSync(folder);
  return writeTemp(folder, name, bytes);
}

// The page processes of this run's browser (those below this process that draw pages: chromium's
// renderers, Firefox's content processes, WebKit's web processes) and FIELD of their
// /proc/PID/status (VmHWM: the peak resident memory, VmRSS: now), the largest, in bytes.
function pageMemory(field) {
  const parent = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      parent.set(pid, /^PPid:\s+(\d+)$/m.exec(readFileSync(`/proc/${pid}/status`, 'latin1'))[1]);
    } catch (e) {
      // A process that ended meanwhile.
    }
  }
  const ours = (pid) => {
    for (let p = pid; p && p !== '0' && p !== '1'; p = parent.get(p)) if (p === String(process.pid)) return true;
    return false;
  };
  const drawsPages = (cmdline) => cmdline.includes('--type=renderer') ||
    (cmdline.includes('-contentproc') && /\btab\b|isForBrowser/.test(cmdline)) || cmdline.includes('WebKitWebProcess');
  let most = 0;
  for (const pid of parent.keys()) {
    try {
      if (!ours(pid) || !drawsPages(readFileSync(`/proc/${pid}/cmdline`, 'latin1'))) continue;
      const m = new RegExp(`${field}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'latin1'));
      if (m) most = Math.max(most, Number(m[1]) * 1024);
    } catch (e) {
      // A process that ended meanwhile.
    }
  }
  return most;
}
export const pagePeak = () => pageMemory('VmHWM');
export const pageResident = () => pageMemory('VmRSS');
