// The page's table of words (companion/web/words.js): every sentence in English and in German,
// with the same blanks; the firmware check's sentences in the English the command line prints
// (companion/fwcheck/sentences.h), none missing on either side; every sentence the page's code
// says is in the table, and every one in the table is said somewhere.
//   node --test tests/web/words.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { loadWords } from './logreader_lib.mjs';
import { literal } from '../../companion/web/messages.mjs';

const root = new URL('../../', import.meta.url).pathname;
const { words, say, language } = loadWords();
const blanks = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

test('every sentence has both languages, with the same blanks', () => {
  assert.ok(Object.keys(words).length > 150);
  for (const [key, entry] of Object.entries(words)) {
    assert.deepEqual(Object.keys(entry).sort(), ['de', 'en'], key);
    assert.ok(entry.en && entry.de, `${key} is empty`);
    assert.deepEqual(blanks(entry.de), blanks(entry.en), `${key}: the blanks`);
    assert.notEqual(entry.de, entry.en, `${key} is not translated`);
    // German quotes as German prints them; an English quote in German is a sentence left half done.
    assert.doesNotMatch(entry.de, /"/, `${key}: German quotes are „…“`);
    assert.doesNotMatch(entry.de.replace(/„[^“]*“/g, ''), /\b(?:the|and|is|of|to|with|your|this|not)\b/i, `${key}: English words outside quotes`);
  }
});

test('the firmware check\'s sentences are the command line\'s English', () => {
  const header = readFileSync(`${root}companion/fwcheck/sentences.h`, 'utf8');
  const check = {};
  for (const [, name, literals] of header.matchAll(/\bX\((\w+),\s*((?:"(?:[^"\\]|\\.)*"\s*(?:\\\s*)?)+)\)/g))
    check[name] = [...literals.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => literal(m[1])).join('');
  // As many as the header names (one X( a sentence).
  assert.equal(Object.keys(check).length, (header.match(/\bX\(\w+,/g) || []).length);
  assert.ok(Object.keys(check).length > 40);
  for (const [name, english] of Object.entries(check)) {
    assert.ok(words[name], `${name} is not in the page's table`);
    assert.equal(words[name].en, english, `${name}: the page's English is not the command line's`);
  }
  const pageOnly = Object.keys(words).filter((key) => key.startsWith('fw_') && !(key in check));
  assert.deepEqual(pageOnly, [], 'sentences of the check that the check does not have');
});

test('what the code says is in the table, and all of the table is said', () => {
  const code = ['companion/web/page.js', 'companion/web/logreader.js', 'companion/web/page.html']
    .map((f) => readFileSync(`${root}${f}`, 'utf8')).join('\n');
  const said = new Set([...code.matchAll(/\b(?:say|w)\('(\w+)'/g), ...code.matchAll(/data-say(?:-aria-label)?="(\w+)"/g)].map((m) => m[1]));
  assert.deepEqual([...said].filter((key) => !(key in words)), [], 'said but not in the table');
  // Keys named in the code's own tables (switches, slots, features, kinds) count as said.
  const named = new Set([...code.matchAll(/'(\w+)'/g)].map((m) => m[1]));
  const check = readFileSync(`${root}companion/fwcheck/check.cpp`, 'utf8') + readFileSync(`${root}companion/fwcheck/archive.cpp`, 'utf8');
  const unsaid = Object.keys(words).filter((key) => !named.has(key) && !said.has(key) && !check.includes(`Say::${key}`));
  assert.deepEqual(unsaid, [], 'in the table but said nowhere');
});

test('a sentence is said with its blanks, and only with them', () => {
  assert.equal(say('de', 'yourFile', { name: 'a{name}.txt' }), 'Ihre Datei „a{name}.txt“');
  assert.equal(say('en', 'fw_works', { list: [{ say: 'fw_title_settings' }, { say: 'fw_title_live' }] }),
               'Everything else works: the settings page, changes reaching Home at once.');
  assert.equal(say('de', 'fw_damaged', { what: [{ say: 'fw_file_in', blanks: { file: 'KoboRoot.tgz', input: 'x.zip' } }] }),
               'Die Datei KoboRoot.tgz in x.zip ist beschädigt oder unvollständig: Laden Sie die Datei erneut herunter.');
  assert.throws(() => say('de', 'yourFile', {}), /lacks its blank name/);
  assert.throws(() => say('fr', 'yourFile', { name: 'x' }), /no sentence/);
  const cases = [[['de-AT', 'en'], 'de'], [['fr-FR', 'de'], 'de'], [['en-GB', 'de'], 'en'], [['fr'], 'en'], [[], 'en'], [undefined, 'en']];
  for (const [languages, expected] of cases) assert.equal(language(languages), expected, JSON.stringify(languages));
});
