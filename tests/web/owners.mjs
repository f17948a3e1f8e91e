// The page as an owner uses it: whole sequences in ONE page, top to bottom, as an owner follows
// it (a config, then a firmware check, then a tap and the download; a check, then a config; a
// second firmware file while the first is read; a firmware file in the config box), the older
// middle-row key and the master switch as the device's settings page has them, the keyboard and a
// screen reader (focus, pressed state, the announced answer, axe-core's WCAG AA rules), and the
// page's words on a phone and for a UTF-16 file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, truncateSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { openPage, downloaded, engineName, standin, distinctWarnings, tempDir, removeDir, writeTemp, fileToChoose, here,
         library, firmwareZip as makeFirmwareZip } from './lib.mjs';

const engine = engineName();
let page, work;
before(async () => {
  page = await openPage();
  work = tempDir('mwk-web-owners.');
});
after(async () => {
  await page?.close();
  if (work) removeDir(work);
});

const body = (key) => page.evaluate((k) => Number(document.body.dataset[k] || 0), key);
const firmwareZip = (name, lib) => makeFirmwareZip(work, name, lib);

async function chooseFirmware(path) {
  const checks = await body('checks');
  await page.setFiles('#fw-file', path);
  await page.waitFor((n) => Number(document.body.dataset.checks || 0) > n, checks);
  return firmwareAnswer();
}

const firmwareAnswer = () => page.evaluate(() => {
  const answer = document.getElementById('fw-answer');
  return { verdict: answer.dataset.verdict, owners: answer.dataset.owners, hidden: answer.hidden,
           sentence: document.getElementById('fw-sentence')?.textContent || '',
           advice: document.getElementById('fw-advice')?.hidden === false ? document.getElementById('fw-advice').textContent : '',
           announced: [...document.querySelectorAll('#firmware [aria-live], #firmware [role=status], #firmware [role=alert]')]
             .map((e) => e.textContent).join('\n') };
});

// A config file chosen in its box: waits for the start, or for the page refusing it.
async function chooseConfig(name, content) {
  const [starts, refusals] = [await body('starts'), await body('refusals')];
  await page.setFiles('#cfg-file', fileToChoose(work, name, content));
  await page.waitFor((s, r) => Number(document.body.dataset.starts) > s || Number(document.body.dataset.refusals || 0) > r,
                     starts, refusals);
  return { refused: await body('refusals') > refusals };
}

const configShown = () => page.evaluate(() => ({
  source: document.getElementById('cfg-source').textContent,
  text: document.getElementById('cfg-text').textContent,
  note: document.getElementById('cfg-save-note')?.textContent || '',
  warnings: [...document.querySelectorAll('#cfg-warnings li[data-message]')].map((li) => li.dataset.message),
  refused: document.getElementById('cfg-refused') && !document.getElementById('cfg-refused').hidden
    ? document.getElementById('cfg-refused').textContent : '',
}));

// A tap on the control CSS, as a finger or a mouse gives it; resolves once the page has saved.
async function tap(selector) {
  const saves = await body('saves');
  await page.click(selector);
  await page.waitFor((n) => Number(document.body.dataset.saves || 0) > n, saves);
}

const mine = Buffer.from('# my own settings\nhide_home_row3_enabled:1   # no offers\nmwk_log:0\n');

test(`${engine}: owners: a config, then a firmware check, then a tap and the download`, async () => {
  await chooseConfig('mine.txt', mine);
  assert.equal((await configShown()).source, 'Your file "mine.txt"');
  const answer = await chooseFirmware(firmwareZip('standin', library('standin')));
  assert.equal(answer.verdict, 'fully');
  await tap('#home-kobo [data-key=hide_home_row1col2_enabled]');
  const shown = await configShown();
  assert.equal(shown.source, 'Your file "mine.txt"', 'the panel still shows the owner\'s file');
  assert.equal(shown.note, 'Saved: hide_home_row1col2_enabled is now 1.');
  assert.deepEqual(shown.warnings, [], 'no "no config file" after the check');
  const device = standin(['toggle', 'kobo', writeTemp(work, 'config', mine), 'mwkPreview_hide_home_row1col2_enabled']);
  const download = await downloaded(page);
  assert.equal(download.bytes.toString('latin1'), device.config.toString('latin1'), 'the device\'s save of the owner\'s file');
  // The firmware answer is still the one for the zip.
  assert.deepEqual(await firmwareAnswer(), answer);
});

test(`${engine}: owners: a check, then a config`, async () => {
  const answer = await chooseFirmware(firmwareZip('other', library('without_my_books')));
  await chooseConfig('config', Buffer.from('hide_home_row2col2_enabled:1\n'));
  assert.deepEqual(await firmwareAnswer(), answer, 'the firmware answer stays');
  const shown = await configShown();
  assert.equal(shown.text, 'hide_home_row2col2_enabled:1\n');
  const download = await downloaded(page);
  assert.equal(download.bytes.toString(), 'hide_home_row2col2_enabled:1\n');
});

test(`${engine}: owners: a second file while the first is read`, async () => {
  // A KoboRoot.tgz of 1 GiB of zeros before the library: some seconds of reading.
  const dir = join(work, 'slow');
  const kobo = join(dir, 'root/usr/local/Kobo');
  mkdirSync(kobo, { recursive: true });
  writeFileSync(join(kobo, 'filler.bin'), '');
  truncateSync(join(kobo, 'filler.bin'), 2 ** 30);
  copyFileSync(library('standin'), join(kobo, 'libnickel.so.1.0.0'));
  execFileSync('bsdtar', ['-czf', join(dir, 'KoboRoot.tgz'), '--no-read-sparse', '--options', 'gzip:compression-level=1',
                          '-C', join(dir, 'root'), './usr/local/Kobo/filler.bin', './usr/local/Kobo/libnickel.so.1.0.0']);
  const [checks, cancelled] = [await body('checks'), await body('cancelled')];
  await page.setFiles('#fw-file', join(dir, 'KoboRoot.tgz'));
  await page.waitFor(() => document.body.dataset.firmware === 'busy');
  // Dropped on the box, as an owner drops a file. (Chromium's driver holds a file chosen through
  // the input back until the page's reading ends, which a real choice does not.)
  await page.evaluate((text) => {
    const files = new DataTransfer();
    files.items.add(new File([text], 'notes.txt'));
    document.getElementById('fw-drop').dispatchEvent(new DragEvent('drop', { dataTransfer: files, bubbles: true, cancelable: true }));
  }, 'not a library\n');
  // The first check ends too (it gives up), and only the second answers.
  await page.waitFor((c, k) => Number(document.body.dataset.checks) > c && Number(document.body.dataset.cancelled || 0) > k,
                     checks, cancelled);
  assert.equal(await body('checks'), checks + 1, 'one answer');
  const answer = await firmwareAnswer();
  assert.equal(answer.verdict, 'no_answer');
  assert.match(answer.owners, /^Morwick firmware check of notes\.txt/);
  assert.deepEqual((await page.records()).errors, []);
});

test(`${engine}: owners: a firmware file in the config box`, async () => {
  await chooseConfig('mine.txt', mine);
  const zip = firmwareZip('wrong-box', library('standin'));
  const dir = dirname(zip);
  const big = Buffer.alloc(1.5 * 2 ** 20, 'hide_home_row3_enabled:1\n');
  for (const [name, path] of [['kobo-update-wrong-box.zip', zip], ['KoboRoot.tgz', join(dir, 'KoboRoot.tgz')],
                              ['libnickel.so.1.0.0', library('standin')], ['big.txt', writeTemp(work, 'big.txt', big)]]) {
    const { refused } = await chooseConfig(name, readFileSync(path));
    const shown = await configShown();
    assert.ok(refused, `${name} refused`);
    assert.match(shown.refused, new RegExp(`^"${name.replace(/\./g, '\\.')}" is .*, not a config file: to check a firmware file, put it in the box "Will it work on my firmware\\?" above\\.$`));
    assert.equal(shown.source, 'Your file "mine.txt"', 'the file shown before stays');
  }
  // A config again: the refusal goes.
  await chooseConfig('config', mine);
  assert.equal((await configShown()).refused, '');
  assert.deepEqual((await page.records()).errors, []);
});

test(`${engine}: owners: the older middle-row key, as the device saves it`, async () => {
  const older = Buffer.from('hide_home_row2_enabled:1\n');
  await chooseConfig('config', older);
  await tap('#home-kobo [data-key=hide_home_row2col1_enabled]');
  const device = standin(['toggle', 'kobo', writeTemp(work, 'config', older), 'mwkPreview_hide_home_row2col1_enabled']);
  assert.match(device.config.toString(), /hide_home_row2col2_enabled:1/);
  assert.equal((await downloaded(page)).bytes.toString('latin1'), device.config.toString('latin1'));
  const shown = await page.evaluate(() => ['hide_home_row2col1_enabled', 'hide_home_row2col2_enabled']
    .map((k) => document.querySelector(`#home-kobo [data-key=${k}]`).dataset.hidden));
  assert.deepEqual(shown, ['0', '1'], 'My Books shown again, the slot beside it still hidden');
});

test(`${engine}: owners: the master switch off, as on the device`, async () => {
  await chooseConfig('config', Buffer.from('mwk_enabled:0\nhide_home_row3_enabled:1\n'));
  const states = await page.evaluate(() => [...document.querySelectorAll('#cfg-switches input, #home-kobo button')]
    .map((c) => [c.id, c.disabled]));
  for (const [id, disabled] of states)
    assert.equal(disabled, id !== 'switch-mwk_enabled', `${id} ${disabled ? 'disabled' : 'enabled'}`);
  await tap('#switch-mwk_enabled');
  assert.ok(await page.evaluate(() => !document.getElementById('switch-hide_home_row3_enabled').disabled));
});

// axe-core's rules for WCAG 2 A and AA: the serious and critical violations, one line each.
const axeSource = readFileSync(join(here, 'node_modules/axe-core/axe.min.js'), 'utf8');
async function axeViolations() {
  await page.evaluate(`() => { ${axeSource}\n; window.axe = axe; }`);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] });
    return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`);
  });
}

test(`${engine}: owners: keyboard, screen reader and contrast`, async () => {
  await chooseConfig('config', mine);
  assert.deepEqual(await axeViolations(), [], 'at load, with a config');
  // A switch and a slot used with the keyboard: the focus stays on them.
  for (const [selector, id] of [['#switch-mwk_log', 'switch-mwk_log'], ['#slot-hide_home_row1col2_enabled', 'slot-hide_home_row1col2_enabled']]) {
    const saves = await body('saves');
    await page.press(selector, 'Space');
    await page.waitFor((n) => Number(document.body.dataset.saves || 0) > n, saves);
    assert.equal(await page.evaluate(() => document.activeElement?.id), id, `the focus after ${id}`);
  }
  const pressed = await page.evaluate(() => [...document.querySelectorAll('#home-kobo button')]
    .map((b) => [b.dataset.key, b.getAttribute('aria-pressed'), b.dataset.hidden]));
  for (const [key, state, hidden] of pressed)
    assert.equal(state, hidden === '1' ? 'true' : 'false', `${key} carries its pressed state`);
  assert.ok(pressed.some(([, state]) => state === 'true'));
  // The answer, announced.
  const answer = await chooseFirmware(firmwareZip('announced', library('standin')));
  assert.ok(answer.announced && answer.announced.includes(answer.sentence) && answer.sentence, 'a live region says the answer');
  assert.deepEqual(await axeViolations(), [], 'after an answer');
  await page.evaluate(() => document.querySelectorAll('details').forEach((d) => { d.open = true; }));
  try {
    assert.deepEqual(await axeViolations(), [], 'with every detail open');
  } finally {
    await page.evaluate(() => document.querySelectorAll('details').forEach((d) => { d.open = false; }));
  }
  await page.resize(390, 844);
  try {
    assert.deepEqual(await axeViolations(), [], 'on a phone');
  } finally {
    await page.resize(1024, 900);
  }
});

test(`${engine}: owners: the page's words`, async () => {
  // A partial answer says whether to install.
  const partly = await chooseFirmware(firmwareZip('partly', library('without_prompt_hooks')));
  assert.equal(partly.verdict, 'partly');
  assert.match(partly.advice, /^You can install Morwick/);
  const fully = await chooseFirmware(firmwareZip('standin', library('standin')));
  assert.equal(fully.advice, '');
  // On a phone the boxes do not speak of dropping.
  const dropWords = () => page.evaluate(() => ['fw-drop', 'cfg-drop'].map((id) => document.getElementById(id).innerText));
  assert.ok((await dropWords()).every((text) => /drop it here/.test(text)), 'on a computer: drop');
  await page.resize(390, 844);
  try {
    for (const text of await dropWords()) assert.doesNotMatch(text, /drop/i);
  } finally {
    await page.resize(1024, 900);
  }
  // A UTF-16 file: said so, and its bytes shown as the device's log has them.
  const utf16 = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('hide_home_row3_enabled:1\n', 'utf16le')]);
  await chooseConfig('config', utf16);
  const shown = await configShown();
  assert.match(await page.evaluate(() => document.getElementById('cfg-encoding').textContent), /UTF-16.*UTF-8/);
  const device = standin(['start', 'tolino', writeTemp(work, 'config', utf16)]);
  assert.deepEqual(shown.warnings, distinctWarnings(device.log));
  assert.ok(shown.warnings.some((w) => w.includes("'\\xff\\xfeh'")), shown.warnings.join('\n'));
  // Without a file of the owner's: in plain words.
  const starts = await body('starts');
  await page.click('#cfg-default');
  await page.waitFor((n) => Number(document.body.dataset.starts) > n, starts);
  assert.equal((await configShown()).source, 'The default config: the file Morwick writes on the e-reader when there is none');
});
