// The page: hands the user's files to Morwick's own code (MorwickModule, compiled to WebAssembly)
// and shows its answers. Nothing here decides what Morwick would do: the firmware check and the
// configuration's parser and save are the project's C++; this file moves bytes and draws.
'use strict';

const SUPPORT = '/mnt/onboard/.adds/morwick';
const CONFIG = SUPPORT + '/config';
const LOG = SUPPORT + '/morwick.log';
// A fresh instance of the module: its own memory, file system and state. The object handed in
// becomes the instance, so each call gets one of its own.
const newModule = () => MorwickModule({ print() {}, printErr() {} });

// The page's language, English or German: the browser's choice (navigator.languages) until the
// owner picks one at the top. Every sentence comes from the table of words (words.js).
let lang = morwickLanguage(navigator.languages || [navigator.language]);
const say = (key, blanks) => morwickSay(lang, key, blanks);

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
  return text.replace(/[\u0000-\u0008\u000b-\u001f\u007f-\u009f\ufeff]/g,
    (c) => '\\x' + c.charCodeAt(0).toString(16).padStart(2, '0'));
}

// Text from bytes as the device's log holds them: UTF-8 where they are UTF-8, every other byte
// as \xNN, its value (a decoder would make them all one and the same mark).
function bytesText(bytes) {
  const strict = new TextDecoder('utf-8', { fatal: true });
  let text = '';
  let start = 0;
  for (let at = 0; at < bytes.length;) {
    const b = bytes[at];
    const length = b < 0x80 ? 1 : b >= 0xc2 && b < 0xe0 ? 2 : b >= 0xe0 && b < 0xf0 ? 3 : b >= 0xf0 && b < 0xf5 ? 4 : 0;
    let valid = length > 0 && at + length <= bytes.length;
    if (valid && length > 1) {
      try {
        strict.decode(bytes.subarray(at, at + length));
      } catch (e) {
        valid = false;
      }
    }
    if (valid) {
      at += length;
      continue;
    }
    text += new TextDecoder().decode(bytes.subarray(start, at)) + '\\x' + b.toString(16).padStart(2, '0');
    start = ++at;
  }
  return printable(text + new TextDecoder().decode(bytes.subarray(start)));
}

// A mod log line without its time stamp, version and source location: what it says.
function message(line) {
  const m = /^(?:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )?Morwick [^ ]*: (.*) \([^ ()]*:\d+\)$/s.exec(line);
  return m ? m[1] : line;
}

// ---------------------------------------------------------------------------------------------
// What will my config do?

// One start of the configuration code: a fresh instance of the module is a fresh process. The
// panel's own: nothing of the firmware panel reaches it.
const config = {
  module: null,
  name: '',
  // The log's lines of this start and of the saves since, and the states read.
  lines: [],
  state: null,
  // Each start counts; a slower start begun earlier never replaces a later one.
  generation: 0,
  // The control last used, to keep the keyboard's place when the controls are drawn again.
  used: null,
  // The file refused last ({ name, what }), while no other was taken since.
  refused: null,
};

const slots = {
  // key: [Kobo label, Tolino label without the books layout]
  hide_home_row1col2_enabled: ['slotTopRight', 'slotTopRight'],
  hide_home_row2col1_enabled: ['slotMyBooks', 'slotDiscover'],
  hide_home_row2col2_enabled: ['slotNextMyBooks', 'slotNextDiscover'],
  hide_home_row3_enabled: ['slotFooter', 'slotFooter'],
};
const slotWords = {
  hide_home_row1col2_enabled: 'hidesTopRight',
  hide_home_row2col1_enabled: 'hidesMyBooks',
  hide_home_row2col2_enabled: 'hidesNextMyBooks',
  hide_home_row2_enabled: 'hidesMiddleRow',
  hide_home_row3_enabled: 'hidesFooter',
};
const switches = [
  ['mwk_enabled', 1, 'switchEnabled'],
  ['hide_home_row1col2_enabled', 0, 'switchTopRight'],
  ['hide_home_row2col1_enabled', 0, 'switchMyBooks'],
  ['hide_home_row2col2_enabled', 0, 'switchNextMyBooks'],
  ['hide_home_row2_enabled', 0, 'switchMiddleRow'],
  ['hide_home_row3_enabled', 0, 'switchFooter'],
  ['tolino_home_books_enabled', 0, 'switchTolinoBooks'],
  ['mwk_log', 0, 'switchLog'],
];
const ruleKeys = ['hide_home_row1col2_enabled', 'hide_home_row2col1_enabled', 'hide_home_row2col2_enabled',
                  'hide_home_row2_enabled', 'hide_home_row3_enabled'];

function newLogLines(module) {
  let bytes;
  try {
    bytes = module.FS.readFile(LOG);
  } catch (e) {
    return [];
  }
  module.FS.unlink(LOG);
  const lines = [];
  for (let start = 0; start < bytes.length;) {
    let end = bytes.indexOf(0x0a, start);
    if (end < 0) end = bytes.length;
    if (end > start) lines.push(message(bytesText(bytes.subarray(start, end))));
    start = end + 1;
  }
  return lines;
}

function readState(module) {
  const bits = module._mwk_web_start();
  const state = { enabled: !!(bits & 1), verbose: !!(bits & 64), hide: {} };
  ruleKeys.forEach((key, i) => { state.hide[key] = !!(bits & (2 << i)); });
  state.tolinoBooks = !!module._mwk_web_tolino_books();
  return state;
}

// A start with `bytes` as the configuration file (null: no file, so the start writes the default);
// `name` says which file it is, as a sentence of the table ({ key, blanks }).
async function startWith(bytes, name) {
  const generation = ++config.generation;
  const module = await newModule();
  if (generation !== config.generation)
    return null;
  module.FS.mkdirTree(SUPPORT);
  module.FS.writeFile(SUPPORT + '/default', morwickDefault);
  if (bytes) module.FS.writeFile(CONFIG, bytes);
  config.module = module;
  config.name = name;
  config.state = readState(module);
  config.lines = newLogLines(module);
  config.saveNote = null;
  config.utf16 = !!bytes && isUtf16(bytes);
  showConfig();
  return module;
}

// A text editor's UTF-16: its byte-order mark, or a zero byte beside every letter.
function isUtf16(bytes) {
  if (bytes.length >= 2 && ((bytes[0] === 0xff && bytes[1] === 0xfe) || (bytes[0] === 0xfe && bytes[1] === 0xff)))
    return true;
  const head = bytes.subarray(0, 64);
  let zeros = 0;
  for (let i = 0; i < head.length; i++) zeros += head[i] === 0 ? 1 : 0;
  return head.length >= 4 && zeros * 3 >= head.length;
}

// What cannot be a config file, by its size and first bytes: what it is (a key of the table and
// its blanks), or null.
async function notAConfig(file) {
  if (file.size > 1 << 20)
    return { key: 'tooBig', blanks: { size: file.size / 1e6 } };
  const head = new Uint8Array(await file.slice(0, 4).arrayBuffer());
  const starts = (...magic) => magic.every((b, i) => head[i] === b);
  if (starts(0x50, 0x4b, 0x03, 0x04) || starts(0x50, 0x4b, 0x05, 0x06))
    return { key: 'zip' };
  if (starts(0x1f, 0x8b))
    return { key: 'gzip' };
  if (starts(0x7f, 0x45, 0x4c, 0x46))
    return { key: 'elf' };
  return null;
}

// The refusal of a file that is no config, in the page's language; sizes as its numbers are written.
function showRefusal() {
  const refused = $('cfg-refused');
  const r = config.refused;
  const what = r && (r.what.key === 'tooBig'
    ? say('tooBig', { size: r.what.blanks.size.toLocaleString(lang, { minimumFractionDigits: 1, maximumFractionDigits: 1 }) })
    : say(r.what.key));
  const name = r && (r.name.key === 'yourFile' ? r.name.blanks.name : say(r.name.key));
  refused.textContent = r ? say('notConfig', { name, what }) : '';
  refused.hidden = !r;
}

// A file chosen or dropped in the config box; what cannot be one is refused, and the file shown
// before stays.
async function takeConfig(file, name = { key: 'yourFile', blanks: { name: file.name } }) {
  const what = await notAConfig(file);
  config.refused = what && { name, what };
  showRefusal();
  if (what) {
    document.body.dataset.refusals = String(Number(document.body.dataset.refusals || 0) + 1);
    return;
  }
  await startWith(new Uint8Array(await file.arrayBuffer()), name);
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
    // As the device writes them: in English, technical.
    list.append(el('li', { 'data-message': line, lang: 'en', translate: 'no' }, printable(line)));
  }
  if (!seen.size)
    list.append(el('li', { class: 'none' }, say('nothingWrong')));
  // In a sentence: how many lines of the file a start warns about (each warning names its line).
  const mistakes = [...seen.keys()].filter((line) => / line \d+: /.test(line)).length;
  const values = [...seen.keys()].filter((line) => line.startsWith('warning: invalid boolean')).length;
  const parts = [];
  if (mistakes) parts.push(say(mistakes > 1 ? 'badLinesMany' : 'badLinesOne', { n: mistakes }));
  if (values) parts.push(say(values > 1 ? 'badValuesMany' : 'badValuesOne', { n: values }));
  $('cfg-verdict').textContent = parts.length === 2 ? say('cfgVerdict', { parts: say('and', { first: parts[0], last: parts[1] }) })
    : parts.length ? say('cfgVerdict', { parts: parts[0] }) : '';
  $('cfg-encoding').textContent = config.utf16 ? say('utf16') : '';
  $('cfg-encoding').hidden = !config.utf16;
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
  home.append(el('div', { class: 'slot', 'data-slot': 'row1col1' }, say(kobo ? 'slotCurrentRead' : 'slotContinue')));
  for (const key of Object.keys(slots)) {
    const label = say(slots[key][kobo ? 0 : 1]);
    const isHidden = hidden(key);
    const tag = device === 'kobo' ? 'button' : 'div';
    const slot = el(tag, { class: 'slot' + (key.includes('row3') ? ' row3' : '') + (isHidden ? ' hidden' : '') +
                                   (s.enabled ? '' : ' off'),
                           'data-slot': key.replace(/^hide_home_|_enabled$/g, ''), 'data-key': key,
                           'data-hidden': isHidden ? '1' : '0' },
                    el('span', { class: 'label' }, label), el('span', { class: 'state' }, say(isHidden ? 'slotHidden' : 'slotVisible')));
    if (tag === 'button') {
      slot.type = 'button';
      slot.id = 'slot-' + key;
      slot.disabled = !s.enabled;
      slot.title = say(isHidden ? 'tapToShow' : 'tapToHide');
      // A toggle: pressed while the slot is hidden.
      slot.setAttribute('aria-pressed', isHidden ? 'true' : 'false');
      slot.addEventListener('click', () => save(key, !isHidden, slot.id));
    }
    home.append(slot);
  }
}

function showSummary() {
  const s = config.state;
  const summary = $('cfg-summary');
  const prompt = $('cfg-prompt');
  if (!s.enabled) {
    summary.textContent = say('summaryOff');
    prompt.textContent = say('promptStore');
    prompt.dataset.prompt = 'store';
    return;
  }
  const hidden = ruleKeys.filter((k) => s.hide[k]).map((k) => say(slotWords[k]));
  summary.textContent = [hidden.length ? say('hiddenOnHome', { list: hidden.join('; ') }) : say('nothingHidden'),
                         say(s.tolinoBooks ? 'tolinoBooks' : 'tolinoOwn')].join(' ');
  prompt.dataset.prompt = s.hide.hide_home_row2col2_enabled || s.hide.hide_home_row2_enabled ? 'hidden' : 'go-to-books';
  prompt.textContent = (prompt.dataset.prompt === 'go-to-books' ? [say('promptGo')]
    : [say(s.hide.hide_home_row2col2_enabled ? 'promptHidden' : 'promptHiddenRow'), say('promptWould')])
    .concat(say('promptTolino')).join(' ');
}

function showSwitches() {
  const box = $('cfg-switches');
  box.replaceChildren();
  // As on the device: while the master switch is off, only it can be changed.
  const master = !!config.module.ccall('mwk_web_bool', 'number', ['string', 'number'], ['mwk_enabled', 1]);
  for (const [key, fallback, label] of switches) {
    const input = el('input', { type: 'checkbox', id: 'switch-' + key, 'data-key': key });
    input.checked = !!config.module.ccall('mwk_web_bool', 'number', ['string', 'number'], [key, fallback]);
    input.disabled = !master && key !== 'mwk_enabled';
    input.addEventListener('change', () => save(key, input.checked, input.id));
    box.append(el('label', { class: input.disabled ? 'disabled' : '' }, input,
                  el('span', {}, say(label), ' ', el('code', { translate: 'no' }, key))));
  }
  if (!master)
    box.append(el('p', { class: 'hint', id: 'cfg-off-note' }, say('offSwitch')));
  // Reading the switches is what the settings page does too; its warnings are a start's already.
  newLogLines(config.module);
  const note = $('cfg-save-note');
  note.textContent = config.saveNote ? say(config.saveNote.key, config.saveNote.blanks) : '';
  note.className = config.saveNote ? (config.saveNote.ok ? 'saved' : 'failed') : '';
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
  $('cfg-text').textContent = bytes ? printable(new TextDecoder().decode(bytes)) : say('noFileShown');
}

// The panel drawn from the start's state, in the page's language.
function drawConfig() {
  $('cfg-source').textContent = say(config.name.key, config.name.blanks);
  showWarnings();
  drawHome('kobo');
  drawHome('tolino');
  showSummary();
  showSwitches();
  showFile();
}

function showConfig() {
  drawConfig();
  // The keyboard stays on the control that was used, drawn anew.
  if (config.used && $(config.used) && !$(config.used).disabled)
    $(config.used).focus();
  document.body.dataset.config = 'ready';
  document.body.dataset.starts = String(Number(document.body.dataset.starts || 0) + 1);
}

// A switch or a slot tapped: the mod's own save rewrites the file, as the settings page on the
// device does; then the page shows what a start with the saved file would do.
async function save(key, value, control) {
  const ok = config.module.ccall('mwk_web_save', 'number', ['string', 'number'], [key, value ? 1 : 0]);
  const bytes = fileBytes();
  const note = ok ? { ok: true, key: 'saved', blanks: { key, value: value ? 1 : 0 } } : { ok: false, key: 'notSaved' };
  config.used = control;
  if (!await startWith(bytes, config.name))
    return;
  config.saveNote = note;
  config.saves = (config.saves || 0) + 1;
  showSwitches();
  if ($(control) && !$(control).disabled)
    $(control).focus();
  document.body.dataset.saves = String(config.saves);
}

// ---------------------------------------------------------------------------------------------
// Will it work on my firmware?

// The firmware panel's own: the check in progress (its module instance and file) and a count of
// the files chosen, so that only the answer for the file chosen last is ever shown.
const firmware = { generation: 0, module: null };

// The firmware check on `file`, in a module instance of its own; the core asks for the file's
// bytes piece by piece (check_bridge.cpp).
async function morwickCheck(module, file) {
  module.morwickFile = responsive(file);
  const pointer = await module.ccall('mwk_web_check', 'number', ['string'], [file.name], { async: true });
  const result = JSON.parse(module.UTF8ToString(pointer));
  module._free(pointer);
  module.morwickFile = null;
  return result;
}

// The file as the check reads it, its streams pausing for the page's other work every 16 KiB: the
// core takes decoded bytes as long as there are any, and without these pauses the page would
// answer nothing else, not even the choice of another file, until the check ends.
function responsive(file) {
  const channel = new MessageChannel();
  const waiting = [];
  channel.port1.onmessage = () => waiting.shift()();
  // A task of its own, after whatever else waits (a timer would be held back in a background tab).
  const pause = () => new Promise((resume) => { waiting.push(resume); channel.port2.postMessage(0); });
  const every = 16384;
  const pausing = () => {
    let since = 0;
    return new TransformStream({
      async transform(chunk, out) {
        since += chunk.length;
        if (since >= every) {
          since = 0;
          await pause();
        }
        out.enqueue(chunk);
      },
    });
  };
  return {
    size: file.size,
    slice(start, end) {
      const part = file.slice(start, end);
      return { arrayBuffer: () => part.arrayBuffer(), stream: () => part.stream().pipeThrough(pausing()) };
    },
  };
}

// Ends a check nobody waits for any more: from now on every read of its file and of its stream
// fails (as a damaged file's would), so that the core gives up at its next read. An early end
// instead would leave the core waiting for the rest of a member.
function cancelCheck(module) {
  if (!module || !module.morwickFile)
    return;
  const failing = () => new ReadableStream({ start(controller) { controller.error(new Error('cancelled')); } });
  const size = module.morwickFile.size;
  module.morwickFile = { size, slice: () => ({ arrayBuffer: () => Promise.reject(new Error('cancelled')), stream: failing }) };
  if (module.morwickStream)
    module.morwickStream.reader.cancel().catch(() => {});
  module.morwickStream = { reader: failing().getReader(), chunk: null, at: 0, done: false };
}

async function checkFirmware(file) {
  const generation = ++firmware.generation;
  cancelCheck(firmware.module);
  firmware.module = null;
  firmware.reading = file.name;
  const answer = $('fw-answer');
  const progress = $('fw-progress');
  answer.hidden = true;
  progress.hidden = false;
  showReading();
  document.body.dataset.firmware = 'busy';
  let result, module = null;
  try {
    module = await newModule();
    if (generation === firmware.generation) {
      firmware.module = module;
      result = await morwickCheck(module, file);
    }
  } catch (e) {
    // Laid out as the check lays out its answers: the input, then the sentence.
    result = { verdict: 'no_answer', status: 3, features: [], technical: '',
               owners: [{ role: 'input', says: [{ say: 'fw_check_of', blanks: { input: file.name } }] }, { role: 'gap', says: [] },
                        { role: 'answer', says: [{ say: 'unreadable', blanks: { message: e.message } }] }] };
  }
  if (generation !== firmware.generation) {
    // Another file was chosen meanwhile: this answer is for nobody.
    document.body.dataset.cancelled = String(Number(document.body.dataset.cancelled || 0) + 1);
    return;
  }
  firmware.module = null;
  firmware.reading = null;
  // For the tests: the module's memory only grows, so its size now is its peak.
  if (module) window.morwickLastCheck = { wasmBytes: module.HEAPU8.length };
  progress.hidden = true;
  firmware.result = result;
  showFirmware(result);
  document.body.dataset.firmware = 'ready';
  document.body.dataset.checks = String(Number(document.body.dataset.checks || 0) + 1);
}

// "Reading NAME…" while a check reads.
function showReading() {
  if (!firmware.reading) return;
  $('fw-progress').textContent = say('reading', { name: firmware.reading });
  $('fw-status').textContent = say('reading', { name: firmware.reading });
}

// One line of the check's owners' part in the page's language: its sentences, one after the other.
const sayLine = (line) => line.says.map((s) => say(s.say, s.blanks)).join(' ');

// The check's answer: the owners' part in the page's language, paragraph by paragraph, as the
// check lays it out (companion/fwcheck: owners()); then its technical lines, as the command line
// prints them with --details, folded away. Its list of what will not work gets the features'
// states, for those who read the page with a program.
function showFirmware(result) {
  const answer = $('fw-answer');
  answer.className = 'answer ' + result.verdict;
  answer.dataset.verdict = result.verdict;
  answer.dataset.kind = result.kind || '';
  answer.dataset.status = String(result.status ?? 3);
  const technical = result.technical.replace(/^\n/, '');
  // The owners' part as text, with the empty line before the technical lines: in English, the
  // command line's own words.
  const lines = result.owners.map((line) => (line.role === 'item' ? '  - ' : '') + sayLine(line));
  answer.dataset.owners = lines.join('\n') + '\n' + (technical ? '\n' : '');
  const text = $('fw-owners');
  text.replaceChildren();
  let list = null;
  for (const line of result.owners) {
    if (line.role !== 'item') list = null;
    if (line.role === 'input') {
      text.append(el('p', { class: 'input' }, sayLine(line)));
    } else if (line.role === 'answer') {
      text.append(el('p', { class: 'sentence', id: 'fw-sentence' }, sayLine(line)));
    } else if (line.role === 'item') {
      const feature = result.features[line.feature];
      if (!list) text.append(list = el('ul', { id: 'fw-features' }));
      list.append(el('li', feature ? { 'data-word': feature.word, 'data-state': feature.state } : {}, sayLine(line)));
    } else if (line.role === 'text') {
      text.append(el('p', {}, sayLine(line)));
    }
  }
  const advice = $('fw-advice');
  advice.textContent = result.verdict === 'partly' ? say('partlyAdvice') : '';
  advice.hidden = result.verdict !== 'partly';
  $('fw-technical').textContent = technical;
  $('fw-details').hidden = !technical;
  answer.hidden = false;
  // Said once, by a screen reader too: the answer's sentence.
  const sentence = result.owners.find((line) => line.role === 'answer');
  $('fw-status').textContent = sentence ? sayLine(sentence) : '';
}

// ---------------------------------------------------------------------------------------------
// The page's language

// Says the whole page in TO ("en" or "de"): its fixed texts, and again whatever it shows (the
// config and its switches, a check's answer, a drive's reading), which stay as they were.
function setLanguage(to) {
  lang = to;
  document.documentElement.lang = lang;
  for (const node of document.querySelectorAll('[data-say]')) node.textContent = say(node.dataset.say);
  for (const node of document.querySelectorAll('[data-say-aria-label]')) node.setAttribute('aria-label', say(node.dataset.sayAriaLabel));
  document.title = say('pageTitle');
  for (const button of document.querySelectorAll('[data-lang]'))
    button.setAttribute('aria-pressed', button.dataset.lang === lang ? 'true' : 'false');
  if (config.state) drawConfig();
  showRefusal();
  showReading();
  if (firmware.result) showFirmware(firmware.result);
  MorwickLogReader.retell(document, lang);
  document.body.dataset.lang = lang;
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
dropZone($('cfg-drop'), $('cfg-file'), (file) => takeConfig(file));
$('cfg-paste-use').addEventListener('click', () =>
  takeConfig(new File([$('cfg-paste').value], 'pasted'), { key: 'pasted' }));
$('cfg-default').addEventListener('click', () => startWith(null, { key: 'noFile' }));
// A page dropped on by mistake must not be replaced by the dropped file.
window.addEventListener('dragover', (e) => e.preventDefault());
window.addEventListener('drop', (e) => e.preventDefault());
MorwickLogReader.wire(document, () => lang);
for (const button of document.querySelectorAll('[data-lang]'))
  button.addEventListener('click', () => setLanguage(button.dataset.lang));
setLanguage(lang);
startWith(null, { key: 'noFile' });
