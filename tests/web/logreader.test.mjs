// The page's log reader in node, on drives made here: a drive with nothing of Morwick's, files
// dropped alone, which paths it opens, bytes a stranger crafted, the browser's languages; and its
// tables: every name it reads lines with is in the library's table, every feature the mod logs has
// the owner's words (words.test.mjs checks that the table of words says everything in both
// languages). The drives of real starts are read by
// tests/web/logreader.drives.mjs (the start-up scenario startup_drives).
//   node --test tests/web/logreader.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { loadReader, fakeFile, readBoth } from './logreader_lib.mjs';
import { readTable } from '../../companion/web/messages.mjs';

const root = new URL('../../', import.meta.url).pathname;
const reader = loadReader();
const bytes = (text) => new TextEncoder().encode(text);
// A drive of FILES ({ path: text }), each path under the chosen folder KOBOeReader.
function drive(files, reads, top = 'KOBOeReader/') {
  return Object.entries(files).map(([path, text]) => ({ path: top + path, file: fakeFile(top + path, bytes(text), reads) }));
}
const line = (time, message, where = 'src/morwick.cpp:88') => `${time} Morwick 0.1.0-abcdef0-qt6: ${message} (${where})\n`;
const start = (time, settings = '1/0/1/0/1') =>
  line(time, 'startup: Morwick 0.1.0-abcdef0-qt6') + line(time, 'startup: firmware 4.9.77,4.38.21908,4.9.77', 'src/modlog.cpp:157') +
  line(time, `startup: enabled=1 hide(row1col2/row2col1/row2col2/row2/row3)=${settings} verbose=0 hook=0x1000 slothooks=0x2000/0x3000`, 'src/morwick.cpp:95');

test('a drive with nothing of Morwick\'s says so, and opens nothing else', async () => {
  const reads = new Set();
  const out = await readBoth(reader, drive({
    '.kobo/version': 'N1,4.9.77,4.38.21908\n', '.kobo/KoboReader.sqlite': 'SQLite format 3', 'Books/a.epub': 'PK',
    '.adds/other/config': 'x:1\n', 'Books/morwick/morwick.log': start('2026-01-01 10:00:00'),
  }, reads));
  for (const lang of ['en', 'de']) {
    assert.deepEqual(out[lang].now, [reader.say(lang, 'lrNothing')]);
    assert.deepEqual(out[lang].starts, []);
  }
  assert.deepEqual([...reads], ['KOBOeReader/.kobo/version']);
});

test('only Morwick\'s files have a role', () => {
  const roles = {
    'KOBOeReader/.adds/morwick/morwick.log': 'log', 'KOBOeReader/.adds/morwick/morwick.log.old': 'old',
    'KOBOeReader/.adds/morwick/config': 'config', 'KOBOeReader/.adds/morwick/uninstall': 'uninstall',
    'KOBOeReader/.adds/morwick/uninstall-now': 'uninstall-now', 'KOBOeReader/.adds/.morwick.initialized': 'receipt',
    'KOBOeReader/.kobo/version': 'version', 'KOBOeReader/Morwick_2026-03-01_09-30-00.log': 'dump',
    'morwick/config': 'config', 'morwick.log': 'log', config: 'config', version: 'version',
    'Morwick_2026-03-01_09-30-00.log': 'dump',
    'KOBOeReader/.adds/morwick/doc': null, 'KOBOeReader/.adds/morwick/default': null, 'KOBOeReader/Books/morwick/config': null,
    'KOBOeReader/Books/Morwick_2026-03-01_09-30-00.log': null, 'KOBOeReader/.adds/morwick/Morwick_2026-03-01_09-30-00.log': null,
    'KOBOeReader/Morwick_notes.log': null, 'KOBOeReader/.kobo/KoboReader.sqlite': null, 'KOBOeReader/version': null,
    'KOBOeReader/.adds/config': null, 'KOBOeReader/uninstall': null,
  };
  for (const [path, role] of Object.entries(roles)) assert.equal(reader.role(path), role, path);
});

test('files dropped alone are read, and say nothing of an uninstall', async () => {
  const reads = new Set();
  const entries = drive({ 'morwick.log': start('2026-01-01 10:00:00'), config: 'hide_home_row3_enabled:1\n' }, reads, '');
  const out = await readBoth(reader, entries);
  assert.equal(out.reading.uninstall, null);
  assert.equal(out.reading.starts.length, 1);
  assert.ok(out.en.now.includes(reader.say('en', 'lrAllOn')));
  assert.deepEqual([...reads].sort(), ['config', 'morwick.log']);
});

test('the flag files tell an uninstall, by their presence only', async () => {
  const base = { '.adds/morwick/morwick.log': start('2026-01-01 10:00:00'), '.adds/morwick/config': '' };
  const cases = [
    [{ '.adds/morwick/uninstall': '', '.adds/.morwick.initialized': '1' }, null],
    [{ '.adds/.morwick.initialized': '1' }, 'uninstallNext'],
    [{}, 'uninstalled'],
    [{ '.adds/morwick/uninstall': '', '.adds/morwick/uninstall-now': '' }, 'uninstallNow'],
  ];
  for (const [flags, expected] of cases) {
    const reads = new Set();
    const out = await readBoth(reader, drive({ ...base, ...flags }, reads));
    assert.equal(out.reading.uninstall, expected, JSON.stringify(flags));
    if (expected) assert.equal(out.de.now[0], reader.say('de', { uninstalled: 'lrUninstalled', uninstallNext: 'lrUninstallNext', uninstallNow: 'lrUninstallNow' }[expected]));
    assert.ok(![...reads].some((p) => /uninstall|initialized/.test(p)), 'a flag file was opened');
  }
});

test('bytes a stranger crafted are shown as text, written out, and bounded', async () => {
  const evil = 'hide_\u001b[31mred\u202e\u0007' + 'x'.repeat(5000);
  const log = line('2026-01-01 10:00:00', `warning: KOBOeReader/.adds/morwick/config: line 2: unknown setting '${evil}' (it does nothing — likely a typo; the doc file lists the valid settings)`, 'src/config.cpp:381') +
    start('2026-01-01 10:00:00').replaceAll('0.1.0-abcdef0-qt6', '0.1\u0000\u009b') + '\u0000\u00ff garbage\n'.repeat(1000);
  // A long log: only its end is read.
  const long = `${'Z'.repeat(3 << 20)}\n${log}`;
  const reads = new Set();
  const entries = [{ path: 'KOBOeReader/.adds/morwick/morwick.log', file: fakeFile('log', bytes(long), reads) },
    ...drive({ '.adds/morwick/uninstall': '' }, reads)];
  const out = await readBoth(reader, entries);
  for (const lang of ['en', 'de']) {
    const text = out[`${lang}Text`];
    assert.doesNotMatch(text, /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u202e]/);
    assert.match(text, /hide_\\x1b\[31mred\\x202e\\x07x+…/);
    assert.match(text, /Morwick 0\.1\\x00\\x9b/);
    for (const l of text.split('\n')) assert.ok(l.length < 1000, `a line of ${l.length} characters`);
  }
  assert.doesNotMatch(reader.report(out.reading), /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/);
});

test('the language is the first of the browser\'s that the page speaks', () => {
  const cases = [[['de-AT', 'en'], 'de'], [['fr-FR', 'de'], 'de'], [['en-GB', 'de'], 'en'], [['fr'], 'en'], [[], 'en'], [undefined, 'en']];
  for (const [languages, expected] of cases) assert.equal(reader.language(languages), expected, JSON.stringify(languages));
});

test('the reader reads with names of the library\'s table, and knows every feature the mod logs', () => {
  const table = readTable(readFileSync(`${root}framework/gp_log_messages.h`, 'utf8'));
  const used = new Set(readFileSync(`${root}companion/web/logreader.js`, 'utf8').match(/\b(?:GP|MWK)_MSG_\w+/g));
  assert.ok(used.size > 20);
  assert.deepEqual([...used].filter((n) => !(n in table)), []);
  const host = readFileSync(`${root}src/host.h`, 'utf8');
  const wordsList = /mwk_host_feature_words\[\] = \{([\s\S]*?)\};/.exec(host)[1].match(/"([^"]+)"/g).map((w) => w.slice(1, -1));
  assert.equal(wordsList.length, 7);
  for (const word of wordsList) {
    assert.ok(reader.features[word], `no owner's words for the feature "${word}"`);
    assert.ok(reader.table[reader.features[word]], `no sentence ${reader.features[word]} in the table`);
  }
});

test('a format of the table reads the line it makes', () => {
  const cases = [
    ['startup: firmware %s', 'startup: firmware 4.9.77,4.38.21908', ['4.9.77,4.38.21908']],
    ["warning: invalid boolean for '%s': '%s'; using default %d", "warning: invalid boolean for 'a': 'b c'; using default 0", ['a', 'b c', '0']],
    ['hook=%p slothooks=%p/%p', 'hook=0x7f00 slothooks=(nil)/0xab', ['0x7f00', '(nil)', '0xab']],
    ['a %lu (%s) 100%%', 'a 12 (x (y)) 100%', ['12', 'x (y)']],
  ];
  for (const [format, text, groups] of cases) assert.deepEqual([...reader.pattern(format).exec(text).slice(1)], groups, format);
  assert.equal(reader.pattern('startup: Morwick %s').exec('startup: Morwick'), null);
});
