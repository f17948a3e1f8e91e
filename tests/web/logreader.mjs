// "What happened on my e-reader?" in the page, in each engine: the files of a drive given to the
// section as the folder input or a drop gives them, in English and in German, what the section
// then shows, as text only, and its report box; then the folder input itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, engineName, tempDir, removeDir } from './lib.mjs';
import { loadWords } from './logreader_lib.mjs';

const engine = engineName();
let page, work;
before(async () => {
  page = await openPage();
  work = tempDir('mwk-web-drive.');
});
after(async () => {
  await page?.close();
  if (work) removeDir(work);
});

const line = (time, message, where) => `${time} Morwick 0.1.0-abcdef0-qt6: ${message} (${where})\n`;
const evilKey = '<img src=x onerror="window.morwickOwned=1">\u001b[2J';
const drive = {
  '.kobo/version': 'N418170000001,4.9.77,4.38.21908,4.9.77\n',
  '.adds/morwick/uninstall': '',
  '.adds/morwick/config': `hide_home_row3_enabled:1\n${evilKey}:1\n`,
  '.adds/morwick/morwick.log':
    line('2026-03-01 09:30:00', `warning: KOBOeReader/.adds/morwick/config: line 2: unknown setting '${evilKey}' (it does nothing — likely a typo; the doc file lists the valid settings)`, 'src/config.cpp:381') +
    line('2026-03-01 09:30:00', 'startup: Morwick 0.1.0-abcdef0-qt6', 'src/morwick.cpp:88') +
    line('2026-03-01 09:30:00', 'startup: firmware 4.9.77,4.38.21908,4.9.77', 'src/modlog.cpp:157') +
    line('2026-03-01 09:30:00', 'startup: enabled=1 hide(row1col2/row2col1/row2col2/row2/row3)=0/0/0/0/1 verbose=0 hook=0x1 slothooks=0x2/0x3', 'src/morwick.cpp:95'),
  'Books/private.txt': 'not for the page',
};

// Shows FILES ({ path: text }) in the page's section, as a chosen folder KOBOeReader, in LANG;
// returns what the section and the report box hold.
function showDrive(files, lang) {
  return page.evaluate(async (files, lang) => {
    const entries = Object.entries(files).map(([path, text]) => ({ path: `KOBOeReader/${path}`, file: new File([text], path.split('/').pop()) }));
    await MorwickLogReader.showEntries(document, entries, lang);
    const result = document.getElementById('lr-result');
    return {
      text: result.innerText, foreign: result.querySelectorAll('img, script, a, iframe').length,
      owned: window.morwickOwned === 1, report: document.getElementById('lr-report').value,
      reportHidden: document.getElementById('lr-report-box').hidden,
    };
  }, files, lang);
}

test(`${engine}: log reader: the language is the first of the browser's that the page speaks`, async () => {
  const chosen = await page.evaluate(() => [['de-DE', 'en'], ['fr-FR', 'de-AT'], ['fr-FR'], []].map((l) => MorwickLogReader.language(l)));
  assert.deepEqual(chosen, ['de', 'de', 'en', 'en']);
});

for (const lang of ['en', 'de']) {
  test(`${engine}: log reader: a drive's reading in ${lang}, as text only`, async () => {
    const shown = await showDrive(drive, lang);
    assert.match(shown.text, lang === 'de' ? /Zeile 2 der Konfigurationsdatei: „<img src=x onerror="window\.morwickOwned=1">\\x1b\[2J“ ist keine Einstellung/
                                          : /Line 2 of the config: "<img src=x onerror="window\.morwickOwned=1">\\x1b\[2J" is no setting/);
    assert.match(shown.text, lang === 'de' ? /Korrigieren Sie Zeile 2 der Konfigurationsdatei/ : /Fix line 2 of the config/);
    assert.match(shown.text, lang === 'de' ? /Start am 01\.03\.2026, 09:30:00 · Firmware 4\.38\.21908 · Morwick 0\.1\.0-abcdef0-qt6/
                                          : /Start of 2026-03-01 09:30:00 · firmware 4\.38\.21908 · Morwick 0\.1\.0-abcdef0-qt6/);
    assert.doesNotMatch(shown.text, /[\u0000-\u0008\u000b-\u001f\u007f]/);
    assert.equal(shown.foreign, 0);
    assert.equal(shown.owned, false);
    assert.equal(shown.reportHidden, false);
    assert.match(shown.report, /^Morwick report\nfirmware: 4\.9\.77,4\.38\.21908,4\.9\.77\nversion: 0\.1\.0-abcdef0-qt6\n/);
    assert.doesNotMatch(shown.report, /N418170000001|not for the page|hide_home_row3_enabled:1/);

    const nothing = await showDrive({ '.kobo/version': 'N1,4.9.77,4.38.21908\n', 'Books/a.txt': 'x' }, lang);
    assert.equal(nothing.text.includes(loadWords().say(lang, 'lrNothing')), true);
    assert.equal(nothing.reportHidden, true);
  });
}

// Only chromium's driver gives a folder to a folder input.
test(`${engine}: log reader: the folder input reads the chosen drive`, { skip: engine !== 'chromium' && 'its driver gives no folder to a folder input' }, async () => {
  const top = join(work, 'KOBOeReader');
  for (const [path, text] of Object.entries(drive)) {
    mkdirSync(join(top, path, '..'), { recursive: true });
    writeFileSync(join(top, path), text);
  }
  await page.setFiles('#lr-folder', top);
  await page.waitFor(() => !document.getElementById('lr-result').hidden && /footer row/.test(document.getElementById('lr-result').innerText));
  const text = await page.evaluate(() => document.getElementById('lr-result').innerText);
  assert.match(text, /Line 2 of the config: ".*" is no setting Morwick knows/);
  assert.match(text, /On: Morwick hid the footer row\./);
});

test(`${engine}: log reader: the page fetched and sent nothing`, async () => {
  assert.deepEqual(await page.records(), { requests: [], errors: [] });
});
