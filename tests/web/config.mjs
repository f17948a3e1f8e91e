// The page's "What will my config do?" against the mod itself on the stand-in device: for a table
// of configuration files, the warnings the page lists are those a start writes to morwick.log,
// its Home pictures hide what a start hides on Kobo and on Tolino, and its reading prompt says
// what the Kobo prompt says; a switch or a slot tapped on the page gives a file equal, byte for
// byte, to the one the settings page on the device writes for the same file and tap.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, downloaded, engineName, standin, distinctWarnings, widgets, tempDir, removeDir, writeTemp, fileToChoose, root } from './lib.mjs';

const engine = engineName();
let session, work;
before(async () => {
  session = await openPage();
  work = tempDir('mwk-web-config.');
});
after(async () => {
  await session?.close();
  if (work) removeDir(work);
});

const defaultFile = readFileSync(join(root, 'res/default'));
const bytes = (text) => Buffer.from(text, 'binary');

// NAME, the file's bytes.
const configs = [
  ['typo', bytes('hide_home_rwo3_enabled:1\nhide_home_row1col2_enabled:1\n')],
  ['bad values', bytes('mwk_enabled:00\nhide_home_row3_enabled:2\nhide_home_row2col2_enabled: enabled # mine\nhide_home_row2col1_enabled:1:2\n')],
  ['empty', bytes('')],
  ['byte-order mark', bytes('\xEF\xBB\xBFhide_home_row3_enabled:1\nhide_home_row2col1_enabled:on\n')],
  ['CRLF', bytes('# mine\r\nhide_home_row2_enabled:1\r\n\r\nmwk_log:1\r\nhide_home_row1col2_enabled:TRUE\r\n')],
  ['binary', Buffer.from([0x00, 0xff, 0x3a, 0x31, 0x0a, 0x68, 0x69, 0x64, 0x65, 0x80, 0x3a, 0x01, 0x0a, 0xc3, 0x28, 0x0a,
                          ...Buffer.from('hide_home_row3_enabled:1\n'), 0x1b, 0x5b, 0x32, 0x4a, 0x0a])],
  ['default file', defaultFile],
  ['switched off', bytes('mwk_enabled:0\nhide_home_row3_enabled:1\ntolino_home_books_enabled:1\n')],
  ['no colon, no key', bytes('hide_home_row3_enabled 1\n: 1\n   \n# hide_home_row1col2_enabled:1\nhide_home_row2col2_enabled:\n')],
  ['first declaration wins', bytes('hide_home_row2col2_enabled:1\nhide_home_row2col2_enabled:0\nhide_home_row3_enabled:x\nhide_home_row3_enabled:1\n')],
  ['Tolino books, bad value', bytes('tolino_home_books_enabled:maybe\nhide_home_row2col1_enabled:1\n')],
  ['Tolino books on', bytes('tolino_home_books_enabled:yes\nhide_home_row2col1_enabled:1\nhide_home_row2col2_enabled:1\n')],
];

export async function dropConfig(page, dir, name, content) {
  const starts = Number(await page.evaluate(() => document.body.dataset.starts || 0));
  await page.setFiles('#cfg-file', fileToChoose(dir, name, content));
  await page.waitFor((n) => Number(document.body.dataset.starts) > n, starts);
}

function pageAnswer(page) {
  return page.evaluate(() => {
    const slots = (id) => Object.fromEntries([...document.querySelectorAll(`#${id} [data-key]`)]
      .map((slot) => [slot.dataset.slot, slot.dataset.hidden === '1']));
    return {
      warnings: [...document.querySelectorAll('#cfg-warnings li[data-message]')].map((li) => li.dataset.message),
      kobo: slots('home-kobo'),
      tolino: slots('home-tolino'),
      tolinoLayout: document.getElementById('home-tolino').dataset.layout,
      prompt: document.getElementById('cfg-prompt').dataset.prompt,
    };
  });
}

// Which of the four slots the stand-in's Home shows hidden: collapsed, or transparent (the middle
// row's tiles also with their row).
function hiddenSlots(stdout) {
  const w = widgets(stdout);
  const gone = (name) => !!w[name] && (w[name].hidden === '1' || w[name].opacity === '0');
  return {
    row1col2: gone('row1col2'),
    row2col1: gone('row2col1') || gone('row2'),
    row2col2: gone('row2col2') || gone('row2'),
    row3: gone('row3'),
  };
}

function prompt(stdout) {
  const w = widgets(stdout);
  if (hiddenSlots(stdout).row2col2) return 'hidden';
  const text = w.homeWidgetMetaLabel?.text;
  return text === 'Go to your books' ? 'go-to-books' : text === 'Need something to read?' ? 'store' : `other: ${text}`;
}

for (const [name, content] of configs) {
  test(`${engine}: config: ${name}`, async () => {
    const file = writeTemp(work, 'config', content);
    const kobo = standin(['start', 'kobo', file]);
    const tolino = standin(['start', 'tolino', file]);
    await dropConfig(session, work, 'config', content);
    const answer = await pageAnswer(session);

    // A Kobo never reads the Tolino key: its warnings are the Tolino start's without those.
    assert.deepEqual(answer.warnings, distinctWarnings(tolino.log), 'the warnings of a Tolino start');
    const koboWarnings = distinctWarnings(kobo.log);
    assert.deepEqual(answer.warnings.filter((w) => koboWarnings.includes(w)), koboWarnings, 'the warnings of a Kobo start');
    assert.deepEqual(answer.kobo, hiddenSlots(kobo.stdout), 'Home on Kobo');
    assert.deepEqual(answer.tolino, hiddenSlots(tolino.stdout), 'Home on Tolino');
    assert.equal(`layout: ${answer.tolinoLayout}`, /^layout: .*$/m.exec(tolino.stdout)[0], 'the Tolino layout');
    assert.equal(answer.prompt, prompt(kobo.stdout), 'the Kobo reading prompt');
  });
}

// NAME, the file's bytes (null: none dropped), what is tapped on the device (a switch row, or a
// region of the preview as "mwkPreview_" and its key).
const taps = [
  ['the default file, My Books hidden', null, 'mwkPreview_hide_home_row2col1_enabled'],
  ['the default file, switched off', null, 'mwk_enabled'],
  ['blanks, comment, CRLF, no last line feed', bytes('# mine\r\n  hide_home_row3_enabled \t:  1   # the footer\r\nhide_home_row1col2_enabled:1'),
   'mwkPreview_hide_home_row3_enabled'],
  ['a key twice: both lines rewritten', bytes('hide_home_row1col2_enabled:1\n#x\nhide_home_row1col2_enabled:yes #again'),
   'mwkPreview_hide_home_row1col2_enabled'],
  ['no last line feed: a line feed before the appended key', bytes('hide_home_row1col2_enabled:1 # top'),
   'mwkPreview_hide_home_row3_enabled'],
  ['byte-order mark, master switch', bytes('\xEF\xBB\xBFmwk_enabled:1 # on\nhide_home_row2col2_enabled:0\n'), 'mwk_enabled'],
  ['slot beside My Books shown again', bytes('hide_home_row2col2_enabled: on\n'), 'mwkPreview_hide_home_row2col2_enabled'],
];

for (const [name, content, tapped] of taps) {
  test(`${engine}: save: ${name}`, async () => {
    const device = standin(['toggle', 'kobo', content ? writeTemp(work, 'config', content) : '-', tapped]);
    assert.ok(device.config, 'the device kept a config');
    // The switch as the device shows it before and after the tap: the tap took.
    const states = [...device.stdout.matchAll(/^switch \S+: checked=(\d)/gm)].map((m) => m[1]);
    assert.equal(states.length, 2, device.stdout);
    assert.notEqual(states[0], states[1], 'the tap changed the setting on the device');
    const page = session;
    if (content) await dropConfig(page, work, 'config', content);
    else {
      const starts = Number(await page.evaluate(() => document.body.dataset.starts));
      await page.click('#cfg-default');
      await page.waitFor((n) => Number(document.body.dataset.starts) > n, starts);
    }
    const saves = Number(await page.evaluate(() => document.body.dataset.saves || 0));
    const key = tapped.replace(/^mwkPreview_/, '');
    if (tapped.startsWith('mwkPreview_')) await page.click(`#home-kobo [data-key=${key}]`);
    else await page.click(`#switch-${key}`);
    await page.waitFor((n) => Number(document.body.dataset.saves) > n, saves);
    const download = await downloaded(page);
    assert.equal(download.name, 'config');
    assert.equal(download.bytes.toString('latin1'), device.config.toString('latin1'), 'the file the device saved');
    assert.ok(download.bytes.equals(device.config));
  });
}

test(`${engine}: config: the page fetched and sent nothing`, async () => {
  assert.deepEqual(await session.records(), { requests: [], errors: [] });
});
