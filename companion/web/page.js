// The page: hands the user's files to Morwick's own code (MorwickModule, compiled to WebAssembly)
// and shows its answers. Nothing here decides what Morwick would do: the firmware check and the
// configuration's parser and save are the project's C++; this file moves bytes and draws.
'use strict';

const SUPPORT = '/mnt/onboard/.adds/morwick';
const CONFIG = SUPPORT + '/config';
const LOG = SUPPORT + '/morwick.log';
const quiet = { print() {}, printErr() {} };

const $ = (id) => document.getElementById(id);
function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (name === 'class') node.className = value;
    else if (name.startsWith('data-')) node.setAttribute(name, value);
    else node[name] = value;
  }
  for (const child of children) node.append(child);
  return node;
}

// Bytes that are no printable text, shown as \xNN, so that a binary file's lines can neither hide
// nor garble the page.
function printable(text) {
  return text.replace(/[\u0000-\u0008\u000b-\u001f\u007f-\u009f\ufeff\ufffd]/g,
    (c) => c === '\ufffd' ? '\\x??' : '\\x' + c.charCodeAt(0).toString(16).padStart(2, '0'));
}

// A mod log line without its time stamp, version and source location: what it says.
function message(line) {
  const m = /^(?:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )?Morwick [^ ]*: (.*) \([^ ()]*:\d+\)$/s.exec(line);
  return m ? m[1] : line;
}

// ---------------------------------------------------------------------------------------------
// What will my config do?

// One start of the configuration code: a fresh instance of the module is a fresh process.
const config = {
  module: null,
  name: '',
  // The log's lines of this start and of the saves since, and the states read.
  lines: [],
  state: null,
};

const slots = {
  // key: [Kobo label, Tolino label without the books layout]
  hide_home_row1col2_enabled: ['Top right: next to your current read', 'Top right: next to your current read'],
  hide_home_row2col1_enabled: ['"My Books"', '"Discover"'],
  hide_home_row2col2_enabled: ['Next to "My Books": the reading prompt or other content', 'Next to "Discover"'],
  hide_home_row3_enabled: ['Footer row: notices and offers', 'Footer row: notices and offers'],
};
const slotWords = {
  hide_home_row1col2_enabled: 'the slot at the top right, next to your current read',
  hide_home_row2col1_enabled: 'the "My Books" tile (on Tolino without the books layout: "Discover")',
  hide_home_row2col2_enabled: 'the slot next to "My Books", where the reading prompt shows',
  hide_home_row2_enabled: 'the whole middle row',
  hide_home_row3_enabled: 'the footer row below "My Books"',
};
const switches = [
  ['mwk_enabled', 1, 'Customize Home screen (the master switch: off leaves Home as the app builds it)'],
  ['hide_home_row1col2_enabled', 0, 'Hide the slot at the top right, next to your current read'],
  ['hide_home_row2col1_enabled', 0, 'Hide "My Books" (on Tolino without the books layout: "Discover"), keeping its place'],
  ['hide_home_row2col2_enabled', 0, 'Hide the slot next to "My Books", where the reading prompt shows'],
  ['hide_home_row2_enabled', 0, 'Hide the whole middle row (older setting)'],
  ['hide_home_row3_enabled', 0, 'Hide the footer row below "My Books"'],
  ['tolino_home_books_enabled', 0, 'On Tolino: show books without signing in (the Kobo current-read and My Books layout)'],
  ['mwk_log', 0, 'More detail in morwick.log, for troubleshooting'],
];
const ruleKeys = ['hide_home_row1col2_enabled', 'hide_home_row2col1_enabled', 'hide_home_row2col2_enabled',
                  'hide_home_row2_enabled', 'hide_home_row3_enabled'];

function newLogLines(module) {
  let text = '';
  try {
    text = new TextDecoder().decode(module.FS.readFile(LOG));
  } catch (e) {
    return [];
  }
  module.FS.unlink(LOG);
  return text.split('\n').filter((l) => l !== '').map(message);
}

function readState(module) {
  const bits = module._mwk_web_start();
  const state = { enabled: !!(bits & 1), verbose: !!(bits & 64), hide: {} };
  ruleKeys.forEach((key, i) => { state.hide[key] = !!(bits & (2 << i)); });
  state.tolinoBooks = !!module._mwk_web_tolino_books();
  return state;
}

// A start with `bytes` as the configuration file (null: no file, so the start writes the default).
async function startWith(bytes, name) {
  const module = await MorwickModule(quiet);
  module.FS.mkdirTree(SUPPORT);
  module.FS.writeFile(SUPPORT + '/default', morwickDefault);
  if (bytes) module.FS.writeFile(CONFIG, bytes);
  config.module = module;
  config.name = name;
  config.state = readState(module);
  config.lines = newLogLines(module);
  config.saveNote = null;
  showConfig();
  return module;
}

function fileBytes() {
  try {
    return config.module.FS.readFile(CONFIG);
  } catch (e) {
    return null;
  }
}

// What a warning is, in a sentence: the lines that tell the user about the file.
function isWarning(line) {
  return line.startsWith('warning: ') || line.includes('KOBOeReader/.adds/morwick/config');
}

function showWarnings() {
  const list = $('cfg-warnings');
  list.replaceChildren();
  const seen = new Map();
  for (const line of config.lines.filter(isWarning))
    seen.set(line, (seen.get(line) || 0) + 1);
  for (const line of seen.keys()) {
    // Once each: a start writes a bad value's warning at every read of it, which on the device is
    // at every Home refill.
    list.append(el('li', { 'data-message': line }, printable(line)));
  }
  if (!seen.size)
    list.append(el('li', { class: 'none' }, 'Nothing: a start finds no mistake in this file.'));
  // In a sentence: how many lines of the file a start warns about (each warning names its line).
  const mistakes = [...seen.keys()].filter((line) => / line \d+: /.test(line)).length;
  const values = [...seen.keys()].filter((line) => line.startsWith('warning: invalid boolean')).length;
  const parts = [];
  if (mistakes) parts.push(`${mistakes} line${mistakes > 1 ? 's' : ''} that Morwick does not understand or does not know (they do nothing)`);
  if (values) parts.push(`${values} setting${values > 1 ? 's' : ''} whose value is not 0 or 1 (read as if missing)`);
  $('cfg-verdict').textContent = parts.length ? `This file has ${parts.join(' and ')}. A start writes:` : '';
}

// One Home picture. `device` is "kobo" or "tolino".
function drawHome(device) {
  const s = config.state;
  const home = $('home-' + device);
  home.replaceChildren();
  // On a Tolino the books layout is the Kobo's; without it the middle-left tile is Discover.
  const kobo = device === 'kobo' || s.tolinoBooks;
  home.dataset.layout = kobo ? 'kobo' : 'tolino';
  const hidden = (key) => s.enabled && (s.hide[key] ||
    ((key === 'hide_home_row2col1_enabled' || key === 'hide_home_row2col2_enabled') && s.hide.hide_home_row2_enabled));
  home.append(el('div', { class: 'slot', 'data-slot': 'row1col1' }, kobo ? 'Your current read' : 'Continue reading'));
  for (const key of Object.keys(slots)) {
    const label = slots[key][kobo ? 0 : 1];
    const isHidden = hidden(key);
    const tag = device === 'kobo' ? 'button' : 'div';
    const slot = el(tag, { class: 'slot' + (key.includes('row3') ? ' row3' : '') + (isHidden ? ' hidden' : '') +
                                   (s.enabled ? '' : ' off'),
                           'data-slot': key.replace(/^hide_home_|_enabled$/g, ''), 'data-key': key,
                           'data-hidden': isHidden ? '1' : '0' },
                    label, el('span', { class: 'state' }, isHidden ? 'Hidden' : 'Visible'));
    if (tag === 'button') {
      slot.type = 'button';
      slot.disabled = !s.enabled;
      slot.title = isHidden ? 'Tap to show' : 'Tap to hide';
      slot.addEventListener('click', () => save(key, !isHidden));
    }
    home.append(slot);
  }
}

function showSummary() {
  const s = config.state;
  const summary = $('cfg-summary');
  const prompt = $('cfg-prompt');
  if (!s.enabled) {
    summary.textContent = 'Morwick is switched off by this file (mwk_enabled): Home stays as the app builds it.';
    prompt.textContent = 'Reading prompt on Kobo: "Need something to read?", linking to the store, as the app makes it.';
    prompt.dataset.prompt = 'store';
    return;
  }
  const hidden = ruleKeys.filter((k) => s.hide[k]).map((k) => slotWords[k]);
  summary.textContent = hidden.length ? 'Hidden on Home: ' + hidden.join('; ') + '.' : 'Nothing on Home is hidden.';
  summary.textContent += s.tolinoBooks ? ' On Tolino, Home uses the Kobo current-read and My Books layout.'
                                       : ' On Tolino, Home keeps its own layout.';
  if (s.hide.hide_home_row2col2_enabled || s.hide.hide_home_row2_enabled)
    prompt.textContent = 'Reading prompt on Kobo: not shown, since it lives in the slot next to "My Books", which this file hides' +
      (s.hide.hide_home_row2col2_enabled ? '.' : ' with the whole middle row.') +
      ' Shown, it would say "Go to your books" and open My Books.';
  prompt.dataset.prompt = s.hide.hide_home_row2col2_enabled || s.hide.hide_home_row2_enabled ? 'hidden' : 'go-to-books';
  if (prompt.dataset.prompt === 'go-to-books')
    prompt.textContent = 'Reading prompt on Kobo: where the app shows "Need something to read?" in the slot next to "My Books", it says "Go to your books" and opens My Books.';
  prompt.textContent += ' On Tolino Morwick leaves the reading prompt as the app makes it.';
}

function showSwitches() {
  const box = $('cfg-switches');
  box.replaceChildren();
  for (const [key, fallback, words] of switches) {
    const input = el('input', { type: 'checkbox', id: 'switch-' + key, 'data-key': key });
    input.checked = !!config.module.ccall('mwk_web_bool', 'number', ['string', 'number'], [key, fallback]);
    input.addEventListener('change', () => save(key, input.checked));
    box.append(el('label', {}, input, el('span', {}, words, ' ', el('code', {}, key))));
  }
  // Reading the switches is what the settings page does too; its warnings are a start's already.
  newLogLines(config.module);
  if (config.saveNote)
    box.append(el('p', { class: config.saveNote.ok ? 'saved' : 'failed', id: 'cfg-save-note' }, config.saveNote.text));
}

let downloadUrl = null;
function showFile() {
  const bytes = fileBytes();
  const link = $('cfg-download');
  if (downloadUrl)
    URL.revokeObjectURL(downloadUrl);
  downloadUrl = bytes ? URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' })) : null;
  link.href = downloadUrl || '#';
  link.hidden = !bytes;
  $('cfg-text').textContent = bytes ? printable(new TextDecoder().decode(bytes)) : '(no file)';
}

function showConfig() {
  $('cfg-source').textContent = config.name;
  showWarnings();
  drawHome('kobo');
  drawHome('tolino');
  showSummary();
  showSwitches();
  showFile();
  document.body.dataset.config = 'ready';
  document.body.dataset.starts = String(Number(document.body.dataset.starts || 0) + 1);
}

// A switch or a slot tapped: the mod's own save rewrites the file, as the settings page on the
// device does; then the page shows what a start with the saved file would do.
async function save(key, value) {
  const ok = config.module.ccall('mwk_web_save', 'number', ['string', 'number'], [key, value ? 1 : 0]);
  const bytes = fileBytes();
  const note = ok ? { ok: true, text: `Saved: ${key} is now ${value ? 1 : 0}.` }
                  : { ok: false, text: 'Could not save settings.' };
  await startWith(bytes, config.name);
  config.saveNote = note;
  config.saves = (config.saves || 0) + 1;
  showSwitches();
  document.body.dataset.saves = String(config.saves);
}

// ---------------------------------------------------------------------------------------------
// Will it work on my firmware?

// The firmware check on `file`, in a module instance of its own; the core asks for the file's
// bytes piece by piece (check_bridge.cpp).
async function morwickCheck(file) {
  const module = await MorwickModule(quiet);
  module.morwickFile = file;
  const pointer = await module.ccall('mwk_web_check', 'number', ['string'], [file.name], { async: true });
  const result = JSON.parse(module.UTF8ToString(pointer));
  module._free(pointer);
  // For the tests: the module's memory only grows, so its size now is its peak.
  window.morwickLastCheck = { wasmBytes: module.HEAPU8.length };
  module.morwickFile = null;
  return result;
}

async function checkFirmware(file) {
  const answer = $('fw-answer');
  const progress = $('fw-progress');
  answer.hidden = true;
  progress.hidden = false;
  progress.textContent = `Reading ${file.name}…`;
  document.body.dataset.firmware = 'busy';
  let result;
  try {
    result = await morwickCheck(file);
  } catch (e) {
    const sentence = 'The page could not read this file: ' + e.message;
    result = { verdict: 'no_answer', status: 3, sentence, features: [],
               technical: `Morwick firmware check of ${file.name}\n\n${sentence}\n` };
  }
  progress.hidden = true;
  showFirmware(result);
  document.body.dataset.firmware = 'ready';
  document.body.dataset.checks = String(Number(document.body.dataset.checks || 0) + 1);
}

// The check's own text, as the command line prints it with --details: the owners' part first,
// then the technical lines, which the page folds away.
function splitAnswer(text) {
  const at = text.search(/\nTechnical details[\n:]/);
  return at < 0 ? [text, ''] : [text.slice(0, at + 1), text.slice(at + 1)];
}

function showFirmware(result) {
  const answer = $('fw-answer');
  answer.className = 'answer ' + result.verdict;
  answer.dataset.verdict = result.verdict;
  answer.dataset.kind = result.kind || '';
  answer.dataset.status = String(result.status ?? 3);
  const [owners, technical] = splitAnswer(result.technical || result.sentence || '');
  answer.dataset.owners = owners;
  // The owners' part, paragraph by paragraph; its list of what will not work gets the features'
  // states, for those who read the page with a program.
  const text = $('fw-owners');
  text.replaceChildren();
  const lines = owners.split('\n');
  // One line a feature that will not work fully, in the features' order.
  const notFully = (result.features || []).filter((f) => f.state !== 'on');
  let list = null;
  lines.forEach((line, i) => {
    if (i === 0) {
      text.append(el('p', { class: 'input' }, line));
    } else if (line === result.sentence) {
      list = null;
      text.append(el('p', { class: 'sentence', id: 'fw-sentence' }, line));
    } else if (line === '') {
      list = null;
    } else if (line.startsWith('  - ')) {
      const seen = line.slice(4);
      const feature = notFully.shift();
      if (!list) text.append(list = el('ul', { id: 'fw-features' }));
      list.append(el('li', feature ? { 'data-word': feature.word, 'data-state': feature.state } : {}, seen));
    } else {
      list = null;
      text.append(el('p', {}, line));
    }
  });
  $('fw-technical').textContent = technical;
  $('fw-details').hidden = !technical;
  answer.hidden = false;
}

// ---------------------------------------------------------------------------------------------

function dropZone(zone, input, take) {
  input.addEventListener('change', () => { if (input.files[0]) take(input.files[0]); });
  zone.addEventListener('dragover', (e) => { e.preventDefault(); zone.classList.add('over'); });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('over');
    if (e.dataTransfer.files[0]) take(e.dataTransfer.files[0]);
  });
}

dropZone($('fw-drop'), $('fw-file'), checkFirmware);
dropZone($('cfg-drop'), $('cfg-file'), async (file) =>
  startWith(new Uint8Array(await file.arrayBuffer()), `Your file "${file.name}"`));
$('cfg-paste-use').addEventListener('click', () =>
  startWith(new TextEncoder().encode($('cfg-paste').value), 'The pasted text'));
$('cfg-default').addEventListener('click', () => startWith(null, 'No file: a start writes the default file'));
// A page dropped on by mistake must not be replaced by the dropped file.
window.addEventListener('dragover', (e) => e.preventDefault());
window.addEventListener('drop', (e) => e.preventDefault());
startWith(null, 'No file: a start writes the default file');
