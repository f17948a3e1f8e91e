// The page in the owner's language, in each engine. In ONE page, switched to Deutsch at the top:
// a config, a firmware check and a drive, every sentence in German and nothing of the table's
// English left on the page; switched back, the same config, answer and reading in English, the
// answer the command line's own words. And a browser whose language is German (chromium's
// --lang/--accept-lang, Firefox's preferred languages, WebKitGTK's locale) at a phone's width
// (360 px): the page opens in German, and with a config, a check and a reading on it nothing is
// wider than the screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { openPage, openInLanguage, engineName, tempDir, removeDir, fileToChoose, library, firmwareZip, root } from './lib.mjs';
import { loadWords } from './logreader_lib.mjs';

const engine = engineName();
const { words, say } = loadWords();
let page, work;
before(async () => {
  page = await openPage();
  work = tempDir('mwk-web-language.');
});
after(async () => {
  await page?.close();
  if (work) removeDir(work);
});

const count = (session, key) => session.evaluate((k) => Number(document.body.dataset[k] || 0), key);

// The owner's files: a config with a typo and a value that is no boolean, a firmware on which the
// reading prompt does not work, and the drive of a start with that config.
const configText = 'hide_home_row3_enabled:1\nhide_home_row1col2_enabeld:1\nmwk_log:vielleicht\n';
const line = (message, where) => `2026-03-01 09:30:00 Morwick 0.1.0-abcdef0-qt6: ${message} (${where})\n`;
const drive = {
  version: 'N418170000001,4.9.77,4.38.21908,4.9.77\n',
  config: configText,
  'morwick.log':
    line('warning: KOBOeReader/.adds/morwick/config: line 2: unknown setting \'hide_home_row1col2_enabeld\' (it does nothing — likely a typo; the doc file lists the valid settings)', 'src/config.cpp:381') +
    line('startup: Morwick 0.1.0-abcdef0-qt6', 'src/morwick.cpp:88') +
    line('startup: firmware 4.9.77,4.38.21908,4.9.77', 'src/modlog.cpp:157') +
    line('startup: enabled=1 hide(row1col2/row2col1/row2col2/row2/row3)=0/0/0/0/1 verbose=0 hook=0x1 slothooks=0x2/0x3', 'src/morwick.cpp:95'),
};

// All three given to SESSION's page as an owner gives them: chosen, chosen, dropped.
async function loadAll(session, zip) {
  let [starts, checks, readings] = [await count(session, 'starts'), await count(session, 'checks'), await count(session, 'readings')];
  await session.setFiles('#cfg-file', fileToChoose(work, 'meine-config', Buffer.from(configText)));
  await session.waitFor((n) => Number(document.body.dataset.starts) > n, starts);
  await session.setFiles('#fw-file', zip);
  await session.waitFor((n) => Number(document.body.dataset.checks || 0) > n, checks);
  await session.evaluate((files) => {
    const dropped = new DataTransfer();
    for (const [name, text] of Object.entries(files)) dropped.items.add(new File([text], name));
    document.getElementById('lr-drop').dispatchEvent(new DragEvent('drop', { dataTransfer: dropped, bubbles: true, cancelable: true }));
  }, drive);
  await session.waitFor((n) => Number(document.body.dataset.readings || 0) > n, readings);
}

// What the page shows an owner, in its three parts; and every text an owner reads, outside what is
// technical (log lines, the check's technical lines, the file, names: translate="no") and the
// language buttons, each named in its own language.
const shown = (session) => session.evaluate(() => {
  const texts = [];
  const skip = (el) => el.closest('[translate="no"], script, style, textarea, [hidden]') ||
    el.closest('[lang]') !== document.documentElement;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node; (node = walker.nextNode());)
    if (node.textContent.trim() && !skip(node.parentElement)) texts.push(node.textContent.trim());
  for (const el of document.querySelectorAll('[title], [aria-label], [placeholder], [alt]'))
    if (!skip(el)) for (const a of ['title', 'aria-label', 'placeholder', 'alt']) if (el.getAttribute(a)) texts.push(el.getAttribute(a));
  const answer = document.getElementById('fw-answer');
  return {
    lang: document.documentElement.lang, title: document.title, texts,
    source: document.getElementById('cfg-source').textContent,
    verdict: document.getElementById('cfg-verdict').textContent,
    file: document.getElementById('cfg-text').textContent,
    summary: document.getElementById('cfg-summary').textContent,
    sentence: document.getElementById('fw-sentence').textContent,
    noticed: [...document.querySelectorAll('#fw-features li')].map((li) => li.textContent),
    owners: answer.dataset.owners, technical: document.getElementById('fw-technical').textContent,
    reading: document.getElementById('lr-result').innerText,
  };
});

// The table's English, in pieces between its blanks that are long enough to be a sentence's own.
const englishPieces = [...new Set(Object.values(words).flatMap((w) => w.en.split(/\{\w+\}/))
  .map((p) => p.trim()).filter((p) => p.length >= 16))];
// What of TEXTS is English: a piece of the table's English, or English words outside „…“ quotes
// (the device's English labels stay quoted).
function english(texts) {
  return texts.filter((t) => englishPieces.some((p) => t.includes(p)) ||
    /\b(?:the|and|is|of|to|with|your|this|not|file|drop|choose)\b/i.test(t.replace(/„[^“]*“/g, '')));
}

// The command line's answer for the zip, as the page's tests compare it.
function cli(zip) {
  const run = spawnSync('bash', [join(root, 'tools/check-firmware.sh'), '--details', zip.split('/').pop()],
                        { cwd: join(zip, '..'), encoding: 'utf8' });
  return run.stdout;
}

test(`${engine}: language: the owner's sequence in German, then the same in English`, async () => {
  await page.click('#lang-de');
  // The other tests find the page as they left it: in English.
  try {
    await germanThenEnglish();
  } finally {
    await page.click('#lang-en');
  }
});

async function germanThenEnglish() {
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'de');
  const zip = firmwareZip(work, 'teils', library('without_prompt_hooks'));
  await loadAll(page, zip);
  const de = await shown(page);
  assert.equal(de.title, say('de', 'pageTitle'));
  assert.equal(de.source, say('de', 'yourFile', { name: 'meine-config' }));
  assert.equal(de.verdict, say('de', 'cfgVerdict', { parts: say('de', 'and', {
    first: say('de', 'badLinesOne', { n: 1 }), last: say('de', 'badValuesOne', { n: 1 }) }) }));
  assert.match(de.summary, /^Auf der Startseite ausgeblendet: die untere Reihe unter „Meine Bücher“\./);
  assert.equal(de.sentence, say('de', 'fw_partly'));
  assert.deepEqual(de.noticed, [say('de', 'fw_off_prompt')]);
  assert.match(de.owners, /^Morwicks Firmware-Prüfung von kobo-update-teils\.zip, KoboRoot\.tgz, \S+\n\nMorwick wird mit dieser Firmware nur teilweise funktionieren/);
  assert.match(de.technical, /^Technical details\n/, 'the technical lines as the command line prints them');
  for (const sentence of [say('de', 'lrHid', { list: say('de', 'lrSlotFooter') }),
                          say('de', 'lrUnknownKey', { line: 2, key: 'hide_home_row1col2_enabeld' }),
                          say('de', 'lrTodoFix', { line: 2 })])
    assert.ok(de.reading.includes(sentence), sentence);
  assert.ok(de.texts.length > 80, `${de.texts.length} texts`);
  assert.deepEqual(english(de.texts), [], 'English left on the German page');

  const [starts, checks] = [await count(page, 'starts'), await count(page, 'checks')];
  await page.click('#lang-en');
  const en = await shown(page);
  assert.equal(en.lang, 'en');
  assert.equal(en.source, 'Your file "meine-config"');
  assert.equal(en.file, de.file, 'the same file');
  assert.equal(en.sentence, say('en', 'fw_partly'));
  assert.equal(en.owners + en.technical, cli(zip), 'the command line --details');
  assert.ok(en.reading.includes('On: Morwick hid the footer row.'));
  assert.ok(en.reading.includes('Line 2 of the config: "hide_home_row1col2_enabeld" is no setting Morwick knows'));
  assert.equal(await count(page, 'starts'), starts, 'the config was not started again');
  assert.equal(await count(page, 'checks'), checks, 'the firmware was not checked again');
  assert.deepEqual((await page.records()).errors, []);
}

test(`${engine}: language: a German browser on a phone opens the page in German, none of it wider than the screen`, async () => {
  const { session, close } = await openInLanguage('de-DE');
  try {
    const opened = await session.evaluate(() => ({
      languages: navigator.languages, lang: document.documentElement.lang,
      heading: document.getElementById('firmware-title').textContent,
      pressed: document.getElementById('lang-de').getAttribute('aria-pressed'),
    }));
    assert.match(opened.languages[0], /^de\b/, 'the browser\'s language');
    assert.deepEqual({ ...opened, languages: undefined }, { languages: undefined, lang: 'de', heading: say('de', 'fwTitle'), pressed: 'true' });
    await loadAll(session, firmwareZip(work, 'telefon', library('without_prompt_hooks')));
    await session.evaluate(() => document.querySelectorAll('details').forEach((d) => { d.open = true; }));
    const wide = await session.evaluate(() => {
      const width = innerWidth;
      const over = [...document.querySelectorAll('body *')].filter((el) => {
        const r = el.getBoundingClientRect();
        return r.width > 0 && (r.right > width + 0.5 || r.left < -0.5);
      }).map((el) => `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}${el.className ? '.' + el.className : ''}`);
      return { width, scroll: document.scrollingElement.scrollWidth, over, reading: document.getElementById('lr-result').innerText };
    });
    assert.equal(wide.width, 360, 'a phone\'s width');
    assert.match(wide.reading, /An: Morwick hat die untere Reihe \(Fußzeile\) ausgeblendet\./);
    assert.ok(wide.scroll <= wide.width, `the page scrolls sideways: ${wide.scroll} px`);
    assert.deepEqual(wide.over, [], 'wider than the screen');
    assert.deepEqual((await session.records()).errors, []);
  } finally {
    await close();
  }
});
