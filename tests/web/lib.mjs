// Helpers of the page's tests: the browser (Debian's chromium through playwright-core), the page
// opened from disk as a user opens it, and the stand-in device and the command line to compare with.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, '../..');
export const buildDir = process.env.MWK_BUILD_DIR || join(root, 'build/native');
export const pagePath = process.env.MWK_PAGE || join(root, 'out/morwick.html');
export const pageUrl = pathToFileURL(pagePath).href;

export async function launch() {
  return chromium.launch({
    executablePath: process.env.MWK_CHROMIUM || '/usr/bin/chromium',
    // As root (CI) chromium runs only without its sandbox.
    args: ['--no-sandbox', '--disable-gpu'],
  });
}

// The page, opened from disk; every request other than the page file itself is refused and
// recorded in `requests`, so that a test can tell that the page fetched and sent nothing. The
// page's own policy blocks requests before they are made: each one it blocked is recorded too.
export async function openPage(browser, options = {}) {
  const context = await browser.newContext({ acceptDownloads: true, ...options });
  // Waits are for events; the ceiling is only for a page that never answers.
  context.setDefaultTimeout(600000);
  const requests = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url === pageUrl) return route.continue();
    requests.push(url);
    return route.abort();
  });
  await context.addInitScript(() => {
    window.morwickBlocked = [];
    document.addEventListener('securitypolicyviolation', (e) => window.morwickBlocked.push(e.blockedURI));
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(pageUrl);
  await page.waitForSelector('body[data-config=ready]');
  // All requests: those that reached the network layer and those the page's policy blocked.
  const allRequests = async () => requests.concat(await page.evaluate(() => window.morwickBlocked));
  return { context, page, requests, errors, allRequests };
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

// The distinct warnings of a mod log, in the order of their first line.
export function distinctWarnings(logBytes) {
  const lines = new TextDecoder().decode(logBytes).split('\n').filter((l) => l !== '').map(logMessage);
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
