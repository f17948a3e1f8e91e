// The page's "Will it work on my firmware?" against the command line (tools/check-firmware.sh):
// for the stand-in library, every firmware variant of tests/fwcheck, their KoboRoot.tgz and zip
// forms, and inputs that are not the host library or cannot be read, the page's answer and its
// technical lines are the command line's (the same verdict per feature, the same lines a start
// would log), and its feature list says the same. An archive that unpacks to 2 GiB and an
// encrypted zip are answered with the page's memory bounded.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { appendFileSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { openPage, engineName, pagePeak, tempDir, removeDir, root, buildDir } from './lib.mjs';

const engine = engineName();
let session, work;
before(async () => {
  session = await openPage();
  work = tempDir('mwk-web-fw.');
});
after(async () => {
  await session?.close();
  if (work) removeDir(work);
});

const check = join(root, 'tools/check-firmware.sh');

// The command line's answer for FILE in DIR, named as the page names a dropped file.
function cli(dir, file) {
  const run = spawnSync('bash', [check, '--details', file], { cwd: dir, encoding: 'utf8' });
  return { status: run.status, stdout: run.stdout, stderr: run.stderr };
}

async function pageCheck(path, name) {
  const page = session;
  const checks = Number(await page.evaluate(() => document.body.dataset.checks || 0));
  await page.setFiles('#fw-file', path);
  await page.waitFor((n) => Number(document.body.dataset.checks) > n, checks);
  return page.evaluate(() => {
    const answer = document.getElementById('fw-answer');
    return {
      verdict: answer.dataset.verdict,
      status: Number(answer.dataset.status),
      sentence: document.getElementById('fw-sentence')?.textContent,
      owners: answer.dataset.owners,
      technical: document.getElementById('fw-technical').textContent,
      shown: [...document.querySelectorAll('#fw-features li')].map((li) => [li.dataset.word, li.dataset.state]),
      detailsOpen: document.getElementById('fw-details').open,
    };
  });
}

// "Verdict per feature" of the command line's technical lines, as [word, on|less|off].
function verdicts(text) {
  const part = text.split('\nVerdict per feature:\n')[1];
  if (!part) return [];
  const found = [];
  for (const line of part.split('\n')) {
    const m = /^  ([^:]+): (on, with less|on|off)(?::|$)/.exec(line);
    if (!m) break;
    found.push([m[1], m[2] === 'on' ? 'on' : m[2] === 'off' ? 'off' : 'less']);
  }
  return found;
}

const verdictOfStatus = ['fully', 'partly', 'not_at_all', 'no_answer'];

// With MWK_WEB_TABLE set, each comparison appends a line to that file: the input, the command
// line's exit status and answer, the page's verdict and answer (for a report, side by side).
function record(dir, file, expected, got) {
  if (!process.env.MWK_WEB_TABLE) return;
  const sentence = (text) => text.split('\n')[2] || '';
  appendFileSync(process.env.MWK_WEB_TABLE, [dir.slice(work.length + 1) + '/' + file, expected.status,
    sentence(expected.stdout), got.verdict, got.sentence].join('\t') + '\n');
}

async function compare(dir, file) {
  const expected = cli(dir, file);
  const got = await pageCheck(join(dir, file), file);
  record(dir, file, expected, got);
  assert.equal(got.status, expected.status, `exit status (${expected.stderr})`);
  assert.equal(got.verdict, verdictOfStatus[expected.status]);
  // The owners' part first, then the technical lines, folded away: together the command line's.
  assert.equal(got.owners + got.technical, expected.stdout, 'the command line --details');
  assert.ok(got.owners.includes(got.sentence));
  assert.equal(got.technical.includes('Host names'), got.verdict !== 'no_answer');
  assert.equal(got.detailsOpen, false);
  const features = verdicts(expected.stdout);
  // Only a partial answer lists features: "not at all" means none works.
  assert.deepEqual(got.shown, got.verdict === 'partly' ? features.filter(([, state]) => state !== 'on') : [],
                   'the features that will not work fully');
  return { expected, got };
}

// A zip whose members say they are compressed with METHOD (12: bzip2), in their local headers and
// in the central directory.
function withMethod(zip, method) {
  const out = Buffer.from(zip);
  const end = out.length - 22; // the end record, without a comment
  assert.equal(out.readUInt32LE(end), 0x06054b50);
  let at = out.readUInt32LE(end + 16);
  for (let i = 0; i < out.readUInt16LE(end + 10); i++) {
    assert.equal(out.readUInt32LE(at), 0x02014b50);
    out.writeUInt16LE(method, at + 10);
    out.writeUInt16LE(method, out.readUInt32LE(at + 42) + 8);
    at += 46 + out.readUInt16LE(at + 28) + out.readUInt16LE(at + 30) + out.readUInt16LE(at + 32);
  }
  return out;
}

// One library in its three forms: the file itself, in a KoboRoot.tgz, in a firmware zip.
function forms(name, library) {
  const dir = join(work, name);
  mkdirSync(join(dir, 'root/usr/local/Kobo'), { recursive: true });
  copyFileSync(library, join(dir, 'libnickel.so.1.0.0'));
  copyFileSync(library, join(dir, 'root/usr/local/Kobo/libnickel.so.1.0.0'));
  symlinkSync('libnickel.so.1.0.0', join(dir, 'root/usr/local/Kobo/libnickel.so.1'));
  execFileSync('bsdtar', ['-czf', join(dir, 'KoboRoot.tgz'), '-C', join(dir, 'root'), './usr']);
  execFileSync('bsdtar', ['--format', 'zip', '-cf', join(dir, 'kobo-update.zip'), '-C', dir, 'KoboRoot.tgz']);
  return dir;
}

const listed = (tree) => readFileSync(join(tree, 'tests/fwcheck/libraries.txt'), 'utf8')
  .split('\n').filter((l) => l).map((l) => l.split(' '));
const libraries = listed(buildDir);
assert.ok(libraries.length >= 17, 'the firmware variants of tests/fwcheck');
// The same libraries built for the e-reader's processor, where the ARM tree is built (the suite
// builds it before this one): the 32-bit ELF reading of the page.
const armDir = process.env.MWK_ARM_BUILD_DIR || join(root, 'build/armhf');
let armLibraries = [];
try {
  armLibraries = listed(armDir).filter(([, , path]) => existsSync(path));
} catch (e) {
  // no ARM tree
}

for (const [name, , library] of libraries) {
  test(`${engine}: firmware: ${name}`, async () => {
    const dir = forms(name, library);
    for (const file of ['libnickel.so.1.0.0', 'KoboRoot.tgz', 'kobo-update.zip']) {
      await compare(dir, file);
    }
  });
}

test(`${engine}: firmware: the ARM libraries`, { skip: armLibraries.length ? false : `no ARM tree at ${armDir}` }, async (t) => {
  for (const [name, , library] of armLibraries) {
    await t.test(name, async () => {
      const dir = forms(`arm-${name}`, library);
      for (const file of ['libnickel.so.1.0.0', 'kobo-update.zip']) {
        const { got } = await compare(dir, file);
        assert.match(got.technical, /32-bit ARM library|ARM/);
      }
    });
  }
});

// Inputs that are no host library or that the device would not take as given.
test(`${engine}: firmware: other inputs, as the command line answers them`, async (t) => {
  const standin = libraries.find(([name]) => name === 'standin')[2];
  const dir = join(work, 'other');
  mkdirSync(join(dir, 'root/usr/local/Kobo'), { recursive: true });
  writeFileSync(join(dir, 'notes.txt'), 'not a library\n');
  copyFileSync('/bin/ls', join(dir, 'ls'));
  const qt = readdirSync('/usr/lib/x86_64-linux-gnu').find((f) => /^libQt6Core\.so\.6\..*/.test(f));
  if (qt) copyFileSync(join('/usr/lib/x86_64-linux-gnu', qt), join(dir, 'libQt6Core.so.6'));
  const half = readFileSync(standin);
  // Cut inside its loadable segments (past them lies only what no loader reads).
  writeFileSync(join(dir, 'cut.so'), half.subarray(0, 65536));
  // Members in a folder with brackets and blanks, and stored with a leading slash.
  const odd = join(dir, 'odd');
  mkdirSync(join(odd, 'fw [6.0]/usr/local/Kobo'), { recursive: true });
  copyFileSync(standin, join(odd, 'fw [6.0]/usr/local/Kobo/libnickel.so.1.0.0'));
  execFileSync('bsdtar', ['-czf', join(dir, 'brackets.tgz'), '-C', odd, 'fw [6.0]']);
  execFileSync('bsdtar', ['-czf', join(dir, 'absolute.tgz'), '-P', '-s', `|^${odd}/fw \\[6.0\\]||`,
                          join(odd, 'fw [6.0]/usr/local/Kobo/libnickel.so.1.0.0')]);
  // The library as a link, an archive without it, a zip without KoboRoot.tgz.
  symlinkSync('libnickel.so.1', join(dir, 'root/usr/local/Kobo/libnickel.so.1.0.0'));
  execFileSync('bsdtar', ['-czf', join(dir, 'link.tgz'), '-C', join(dir, 'root'), './usr']);
  execFileSync('bsdtar', ['-czf', join(dir, 'other.tgz'), '-C', dir, 'notes.txt']);
  execFileSync('bsdtar', ['--format', 'zip', '-cf', join(dir, 'other.zip'), '-C', dir, 'notes.txt']);
  // KoboRoot.tgz in a zip, encrypted, and compressed with another method (bzip2).
  const plain = forms('other-plain', standin);
  execFileSync('bsdtar', ['--format', 'zip', '--options', 'zip:encryption=traditional', '--passphrase', 'secret',
                          '-cf', join(dir, 'encrypted.zip'), '-C', plain, 'KoboRoot.tgz'], { stdio: ['ignore', 'ignore', 'inherit'] });
  execFileSync('bsdtar', ['--format', 'zip', '--options', 'zip:compression=store',
                          '-cf', join(dir, 'bzip2.zip'), '-C', plain, 'KoboRoot.tgz']);
  writeFileSync(join(dir, 'bzip2.zip'), withMethod(readFileSync(join(dir, 'bzip2.zip')), 12));
  const head = readFileSync(join(plain, 'KoboRoot.tgz'));
  writeFileSync(join(dir, 'cut.tgz'), head.subarray(0, head.length >> 1));
  const inputs = ['notes.txt', 'ls', 'cut.so', 'brackets.tgz', 'absolute.tgz', 'link.tgz', 'other.tgz', 'other.zip',
                  'encrypted.zip', 'bzip2.zip', 'cut.tgz'];
  if (qt) inputs.push('libQt6Core.so.6');
  for (const file of inputs) {
    await t.test(file, async () => { await compare(dir, file); });
  }
});

test(`${engine}: firmware: an archive that unpacks to 2 GiB, memory bounded`, async () => {
  const standin = libraries.find(([name]) => name === 'standin')[2];
  const dir = join(work, 'big');
  const kobo = join(dir, 'root/usr/local/Kobo');
  mkdirSync(kobo, { recursive: true });
  // A sparse file: 2 GiB of zeros that take no disk, and pack to a few MB.
  writeFileSync(join(kobo, 'filler.bin'), '');
  truncateSync(join(kobo, 'filler.bin'), 2 ** 31);
  copyFileSync(standin, join(kobo, 'libnickel.so.1.0.0'));
  // Stored as 2 GiB of zeros in the tar (not as a sparse member), so that all of it streams
  // through the page; and once as a sparse member, as tar keeps a sparse file.
  const gzip = ['--options', 'gzip:compression-level=1'];
  const members = ['./usr/local/Kobo/filler.bin', './usr/local/Kobo/libnickel.so.1.0.0'];
  execFileSync('bsdtar', ['-czf', join(dir, 'KoboRoot.tgz'), '--no-read-sparse', ...gzip, '-C', join(dir, 'root'), ...members]);
  execFileSync('bsdtar', ['--format', 'zip', '-cf', join(dir, 'filler-first.zip'), '-C', dir, 'KoboRoot.tgz']);
  execFileSync('bsdtar', ['-czf', join(dir, 'sparse.tgz'), ...gzip, '-C', join(dir, 'root'), ...members]);
  // The 2 GiB member at the library's own name: too big to be the library.
  truncateSync(join(kobo, 'libnickel.so.1.0.0'), 2 ** 31);
  execFileSync('bsdtar', ['-czf', join(dir, 'huge-library.tgz'), '--no-read-sparse', ...gzip, '-C', join(dir, 'root'),
                          './usr/local/Kobo/libnickel.so.1.0.0']);
  for (const file of ['filler-first.zip', 'sparse.tgz', 'huge-library.tgz']) {
    const { got } = await compare(dir, file);
    assert.equal(got.verdict, file === 'huge-library.tgz' ? 'no_answer' : 'fully', file);
  }
  const memory = await session.evaluate(() => window.morwickLastCheck);
  // The module's memory grows only; 2 GiB went through it in pieces.
  assert.ok(memory.wasmBytes <= 64 * 2 ** 20, `WebAssembly memory ${memory.wasmBytes} bytes`);
  const peak = pagePeak();
  assert.ok(peak > 0, 'the page process found');
  // What it holds of the stream at a time is small; the browser frees what was taken only when it
  // collects garbage, which lets the process grow by some hundreds of MB (about 0.7 GiB at its
  // peak here), but never by the 2 GiB that went through.
  assert.ok(peak < 1536 * 2 ** 20, `the page's peak memory, ${peak} bytes, stays below the 2 GiB unpacked`);
});

// KoboRoot.tgz files as tar reads them: several gzip members are one stream, bytes after the last
// member are passed over, a check value that does not match is damage. The browser's own
// decompression stops at a member's end and refuses what follows it; the page must answer as the
// command line does all the same.
test(`${engine}: firmware: gzip members and the bytes after them, as the command line`, async (t) => {
  const standin = libraries.find(([name]) => name === 'standin')[2];
  const parkedLibrary = libraries.find(([name]) => name === 'without_home_view')[2];
  const dir = join(work, 'members');
  const tarOf = (library, name) => {
    const root = join(dir, name, 'usr/local/Kobo');
    mkdirSync(root, { recursive: true });
    copyFileSync(library, join(root, 'libnickel.so.1.0.0'));
    return execFileSync('bsdtar', ['--format', 'ustar', '-cf', '-', '-C', join(dir, name), 'usr/local/Kobo/libnickel.so.1.0.0'],
                        { maxBuffer: 1 << 28 });
  };
  // The archive's members without its end (the blocks of zeros after the last member).
  const members = (tar) => {
    let at = 0;
    while (at + 512 <= tar.length && tar.subarray(at, at + 512).some((b) => b !== 0))
      at += 512 + Math.ceil(parseInt(tar.toString('latin1', at + 124, at + 136), 8) / 512) * 512;
    return tar.subarray(0, at);
  };
  const good = tarOf(standin, 'good'), parked = tarOf(parkedLibrary, 'parked');
  const end = Buffer.alloc(1024);
  const files = {
    'parked-in-second.tgz': Buffer.concat([gzipSync(members(good)), gzipSync(Buffer.concat([members(parked), end]))]),
    'halves.tgz': Buffer.concat([gzipSync(good.subarray(0, 512 * 100)), gzipSync(good.subarray(512 * 100))]),
    'one-block-members.tgz': Buffer.concat([...Array.from({ length: 300 }, (_, i) => gzipSync(good.subarray(512 * i, 512 * i + 512))),
                                            gzipSync(good.subarray(512 * 300))]),
    'trailing-zeros.tgz': Buffer.concat([gzipSync(good), Buffer.alloc(10240)]),
    // Without the archive's end, so that the reading goes on to the gzip stream's end and past it.
    'trailing-zeros-no-end.tgz': Buffer.concat([gzipSync(members(good)), Buffer.alloc(10240)]),
    'trailing-bytes-no-end.tgz': Buffer.concat([gzipSync(members(good)), Buffer.from('not a gzip member\n')]),
    'trailing-bytes.tgz': Buffer.concat([gzipSync(good), Buffer.from('these bytes are not a gzip member\n')]),
  };
  const flipped = gzipSync(Buffer.concat([good, Buffer.alloc(1 << 20)]));
  flipped[flipped.length - 8] ^= 1;
  files['check-value-flipped.tgz'] = flipped;
  for (const [file, bytes] of Object.entries(files)) {
    writeFileSync(join(dir, file), bytes);
    await t.test(file, async () => {
      const { got } = await compare(dir, file);
      const expected = { 'parked-in-second.tgz': 'not_at_all', 'check-value-flipped.tgz': 'no_answer' }[file] || 'fully';
      assert.equal(got.verdict, expected, file);
    });
  }
});

test(`${engine}: firmware: the page fetched and sent nothing`, async () => {
  assert.deepEqual(await session.records(), { requests: [], errors: [] });
});
