// "What happened on my e-reader?": reads Morwick's own files from the e-reader's drive (chosen as a
// folder, or dropped) and tells, start by start, newest first, what Morwick did and what to do now.
// Only these files are opened: ".adds/morwick/morwick.log", "morwick.log.old" and "config", the
// system-log copies "Morwick_*.log" at the drive's top, and ".kobo/version"; of ".adds/morwick/
// uninstall", "uninstall-now" and ".adds/.morwick.initialized" only the presence counts. The lines
// are recognised by the library's own formats (morwickMessages, generated from
// framework/gp_log_messages.h by tools/web.sh). Whatever comes from the drive is shown as text
// nodes, with control characters written out.
'use strict';

const MorwickLogReader = (() => {
  // ---- the library's formats as patterns ----
  const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  function pattern(format) {
    let re = '';
    for (const part of format.split(/(%[-0-9.]*(?:l|ll|z)?[sdiupxXm%])/)) {
      if (!part.startsWith('%') || part.length < 2) { re += escapeRe(part); continue; }
      const c = part[part.length - 1];
      re += c === '%' ? '%' : c === 's' || c === 'm' ? '(.*?)' : c === 'p' ? '((?:0x)?[0-9a-fA-F]+|\\(nil\\))'
        : c === 'x' || c === 'X' ? '([0-9a-fA-F]+)' : '(-?\\d+)';
    }
    return new RegExp(`^${re}$`, 's');
  }
  const patterns = {};
  for (const [name, format] of Object.entries(morwickMessages)) patterns[name] = pattern(format);
  function match(name, message) {
    const re = patterns[name];
    if (!re) throw new Error(`no message ${name} in the table`);
    return re.exec(message);
  }

  // ---- what is shown of the drive's bytes ----
  const limit = 300;
  function shown(text) {
    let s = String(text).replace(/[\u0000-\u001f\u007f-\u009f\u200e\u200f\u202a-\u202e\u2066-\u2069]/gu,
      (c) => `\\x${c.codePointAt(0).toString(16).padStart(2, '0')}`);
    if (s.length > limit) s = `${s.slice(0, limit)}…`;
    return s;
  }

  // ---- the owners' sentences (the page's table of words, morwickWords) ----
  const say = morwickSay;
  // The slots of the settings line (rowKeys), as the owner calls them.
  const slots = ['lrSlotTopRight', 'lrSlotMyBooks', 'lrSlotNextMyBooks', 'lrSlotMiddleRow', 'lrSlotFooter'];
  // What the owner notices without each feature, by the word the log gives it (src/host.h).
  const features = {
    'Home widget hiding': 'lrLacksHiding', 'row1col2 refill': 'lrLacksRow1col2', 'row2col2 refill': 'lrLacksRow2col2',
    'Tolino books layout': 'lrLacksTolinoBooks', 'live Home configuration': 'lrLacksLive', settings: 'lrLacksSettings',
    'Home reading prompt': 'lrLacksPrompt',
  };
  const ended = { '-': 'lrEndedBeforeHome', h: 'lrEndedBeforeUp', '?': 'lrEndedEither' };
  const language = morwickLanguage;
  const uninstallWords = { uninstalled: 'lrUninstalled', uninstallNext: 'lrUninstallNext', uninstallNow: 'lrUninstallNow' };

  // ---- which files are Morwick's ----
  const maxBytes = { log: 1 << 20, dump: 1 << 20, config: 64 << 10, version: 4 << 10 };
  const maxDumps = 20;
  // The role of a file at PATH ("KOBOeReader/.adds/morwick/config", or "config" when dropped
  // alone), or null: only these are ever opened.
  function role(path) {
    const parts = path.split('/').filter(Boolean);
    const name = parts[parts.length - 1] || '', parent = parts[parts.length - 2], above = parts[parts.length - 3];
    const loose = parts.length === 1;
    const inSupport = parent === 'morwick' && (above === '.adds' || parts.length === 2);
    if (inSupport || loose) {
      if (name === 'morwick.log') return 'log';
      if (name === 'morwick.log.old') return 'old';
      if (name === 'config') return 'config';
    }
    if (inSupport && (name === 'uninstall' || name === 'uninstall-now')) return name;
    if (name === '.morwick.initialized' && parent === '.adds') return 'receipt';
    if (name === 'version' && (parent === '.kobo' || loose)) return 'version';
    // The system-log copies lie at the drive's top: directly in the chosen folder.
    if (/^Morwick_[0-9_-]+\.log$/.test(name) && parts.length <= 2 && parent !== 'morwick') return 'dump';
    return null;
  }

  async function text(file, max, fromEnd) {
    const part = file.size > max ? (fromEnd ? file.slice(file.size - max) : file.slice(0, max)) : file;
    return new TextDecoder('utf-8').decode(await part.arrayBuffer());
  }

  // Reads ENTRIES ([{path, file}]) into the drive's record: the texts of Morwick's files and
  // which flag files are there.
  async function readDrive(entries) {
    const drive = { log: null, old: null, config: null, version: null, dumps: [], present: new Set(), folder: false };
    for (const { path } of entries) if (path.includes('/')) drive.folder = true;
    const dumps = [];
    for (const { path, file } of entries) {
      const r = role(path);
      if (!r) continue;
      drive.present.add(r);
      if (r === 'log' || r === 'old') drive[r] = await text(file, maxBytes.log, true);
      else if (r === 'config') drive.config = await text(file, maxBytes.config, false);
      else if (r === 'version') drive.version = await text(file, maxBytes.version, false);
      else if (r === 'dump') dumps.push({ name: path.split('/').pop(), file });
    }
    dumps.sort((a, b) => (a.name < b.name ? 1 : -1));
    for (const d of dumps.slice(0, maxDumps)) drive.dumps.push({ name: d.name, text: await text(d.file, maxBytes.dump, true) });
    return drive;
  }

  // ---- the starts ----
  const modLine = /^(?:(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) )?Morwick (\S+): (.*) \(([^\s()]+):(\d+)\)$/s;
  const sysLine = /^(.*?)\s\S+\s\S+\s[^:]*: \(Morwick\) (.*)$/s;
  const parseKinds = ['MWK_MSG_CONFIG_UNKNOWN_KEY', 'MWK_MSG_CONFIG_NO_COLON', 'MWK_MSG_CONFIG_NO_KEY',
    'MWK_MSG_CONFIG_BAD_BOOLEAN', 'MWK_MSG_CONFIG_EMPTY', 'MWK_MSG_CONFIG_MISSING', 'MWK_MSG_CONFIG_UNREADABLE',
    'MWK_MSG_WROTE_DEFAULT_CONFIG_TO_CONFIG_FROM', 'MWK_MSG_CONFIG_ENTRY', 'MWK_MSG_REMOVED_EMPTY_TEMPORARY_FILES_LEFT_BY',
    'MWK_MSG_WARNING_CONFIG_TMP_IS_LEFT_FROM', 'MWK_MSG_WARNING_COULD_NOT_REMOVE_EMPTY_TEMPORARY',
    'MWK_MSG_WARNING_COULD_NOT_CREATE', 'MWK_MSG_WARNING_NO_DEFAULT_CONFIG_TEMPLATE_AT',
    'MWK_MSG_WARNING_COULD_NOT_WRITE_DEFAULT_CONFIG', 'MWK_MSG_WARNING_COULD_NOT_FLUSH_DEFAULT_CONFIG',
    'MWK_MSG_WARNING_COULD_NOT_INSTALL_DEFAULT_CONFIG'];
  const rowKeys = ['hide_home_row1col2_enabled', 'hide_home_row2col1_enabled', 'hide_home_row2col2_enabled',
    'hide_home_row2_enabled', 'hide_home_row3_enabled'];
  const slotRefills = [['row1col2 refill', 'HomePageView::configureTopRight'], ['row2col2 refill', 'HomePageView::configureMiddleRight']];

  function newStart(when, version) {
    return { when, version, firmware: null, enabled: null, hidden: [], off: [], device: false, warnings: [],
             config: null, parked: null, dump: null, lines: [] };
  }
  function keyLine(config, key) {
    if (config === null) return 0;
    const lines = config.replace(/^\ufeff/, '').split(/\r?\n/);
    for (let i = 0; i < lines.length; i++) {
      const colon = lines[i].indexOf(':');
      if (colon > 0 && lines[i].slice(0, colon).trim() === key) return i + 1;
    }
    return 0;
  }
  // Adds one mod message to START; true when it was one that matters (kept for the report).
  function note(start, message, config) {
    let m;
    if ((m = match('MWK_MSG_STARTUP', message))) { start.version = m[1]; return true; }
    if ((m = match('MWK_MSG_FIRMWARE', message))) { start.firmware = m[1]; return true; }
    if ((m = match('MWK_MSG_STARTUP_SETTINGS', message))) {
      start.enabled = m[1] === '1';
      start.hidden = rowKeys.filter((_, i) => m[2 + i] === '1');
      const missing = (p) => p === '(nil)' || /^(0x)?0+$/.test(p);
      slotRefills.forEach(([word, name], i) => { if (missing(m[9 + i])) start.off.push({ word, name }); });
      return true;
    }
    for (const name of ['MWK_MSG_FEATURE_MISSING_WIDGET', 'MWK_MSG_FEATURE_UNKNOWN_EXTENT', 'MWK_MSG_FEATURE_MISSING']) {
      if ((m = match(name, message))) {
        const same = start.off.find((o) => o.word === m[1]);
        if (!same) start.off.push({ word: m[1], name: m[2] });
        else if (!same.name.split(', ').includes(m[2])) same.name += `, ${m[2]}`;
        return true;
      }
    }
    if ((m = match('MWK_MSG_FEATURE_MISSING_DEVICE', message))) { start.device = true; return true; }
    const warn = (w) => {
      if (!start.warnings.some((o) => o.kind === w.kind && o.line === w.line && o.key === w.key)) start.warnings.push(w);
      return true;
    };
    if ((m = match('MWK_MSG_CONFIG_UNKNOWN_KEY', message))) return warn({ kind: 'lrUnknownKey', line: +m[2], key: m[3] });
    if ((m = match('MWK_MSG_CONFIG_NO_COLON', message))) return warn({ kind: 'lrNoColon', line: +m[2], key: m[3] });
    if ((m = match('MWK_MSG_CONFIG_NO_KEY', message))) return warn({ kind: 'lrNoKey', line: +m[2] });
    if ((m = match('MWK_MSG_CONFIG_BAD_BOOLEAN', message)))
      return warn({ kind: 'badBool', key: m[1], value: m[2], def: m[3], line: keyLine(config, m[1]) });
    if (match('MWK_MSG_CONFIG_EMPTY', message)) { start.config = 'lrConfigEmpty'; return true; }
    if (match('MWK_MSG_CONFIG_MISSING', message)) { start.config = 'lrConfigMissing'; return true; }
    if (match('MWK_MSG_CONFIG_UNREADABLE', message)) { start.config = 'lrConfigUnreadable'; return true; }
    if ((m = match('GP_MSG_PARKED_BY_GUARD', message))) { start.parked = { why: 'guard', ended: [m[1], m[1]] }; return true; }
    if ((m = match('GP_MSG_PARKED_BY_GUARD_MIXED', message))) { start.parked = { why: 'guard', ended: [m[1], m[2]] }; return true; }
    return false;
  }

  // The starts of the mod log's TEXT (the old log first), oldest first.
  function logStarts(text, config) {
    const starts = [];
    let current = null, pending = [];
    const flush = () => {
      if (!pending.length) return;
      if (!current) { current = newStart(pending[0].when, pending[0].version); starts.push(current); }
      for (const p of pending) if (note(current, p.message, config)) keep(current, p.raw, p.message);
      pending = [];
    };
    for (const raw of text.split('\n')) {
      const m = modLine.exec(raw);
      if (!m) continue;
      const line = { when: m[1] || null, version: m[2], message: m[3], raw };
      const opens = match('MWK_MSG_STARTUP', line.message) || match('GP_MSG_PARKED_BY_GUARD', line.message) ||
                    match('GP_MSG_PARKED_BY_GUARD_MIXED', line.message);
      if (opens) {
        current = newStart(line.when, line.version);
        starts.push(current);
        flush();
        if (note(current, line.message, config)) keep(current, raw, line.message);
      } else if (parseKinds.some((k) => match(k, line.message))) {
        pending.push(line);
      } else {
        flush();
        if (current && note(current, line.message, config)) keep(current, raw, line.message);
      }
    }
    flush();
    return starts;
  }

  // A start's line for the report, once: a warning repeated at every look-up is one line.
  function keep(start, raw, message) {
    if (!start.seen) start.seen = new Set();
    if (start.seen.has(message)) return;
    start.seen.add(message);
    start.lines.push(raw);
  }

  // The start that a system-log copy tells of: a start that found a fault and parked the library.
  function dumpStart(dump) {
    const t = /^Morwick_(\d{4})-(\d\d)-(\d\d)_(\d\d)-(\d\d)-(\d\d)\.log$/.exec(dump.name);
    const start = newStart(t ? `${t[1]}-${t[2]}-${t[3]} ${t[4]}:${t[5]}:${t[6]}` : null, null);
    start.dump = dump.name;
    let hooking = null, m;
    for (const raw of dump.text.split('\n')) {
      const s = sysLine.exec(raw);
      if (!s) continue;
      const message = s[2], mod = / \([^\s()]+:\d+\)$/.test(message) ? message.replace(/ \([^\s()]+:\d+\)$/, '') : null;
      if ((m = match('GP_MSG_INITIALIZING', message))) { start.version = m[2]; start.lines.push(raw); continue; }
      if ((m = match('GP_MSG_INFO_GP_HOOK_SETTING_HOOK_ON', message))) {
        hooking = { sym: m[2], required: !message.endsWith(' (optional)'), raw };
        continue;
      }
      if ((m = match('GP_MSG_FATAL_STEP', message))) {
        if (hooking) start.lines.push(hooking.raw);
        start.lines.push(raw);
        start.parked = hooking && hooking.required ? { why: 'required', name: hooking.sym } : { why: 'fatal', line: message };
        continue;
      }
      if (['GP_MSG_FATAL_ERROR', 'GP_MSG_PARKED_FATAL', 'GP_MSG_ERROR_INIT_RETURNED_ERROR', 'GP_MSG_FATAL_COULD_NOT_GET_OWN_DLOPEN']
        .some((n) => match(n, message))) {
        start.lines.push(raw);
        if (!start.parked) start.parked = { why: 'fatal', line: message };
        continue;
      }
      if (mod !== null && note(start, mod, null)) keep(start, raw, mod);
    }
    return start;
  }

  // The reading of a drive: its starts, newest first, and what the flags say.
  function read(drive) {
    const starts = logStarts(`${drive.old || ''}\n${drive.log || ''}`, drive.config);
    for (const dump of drive.dumps) {
      const start = dumpStart(dump);
      // A guard's parking start is in the mod log too, with the same second.
      const twin = start.parked && start.parked.why === 'guard' &&
        starts.find((s) => s.parked && s.parked.why === 'guard' && s.when === start.when);
      if (twin) twin.dump = dump.name;
      else if (start.parked || start.lines.length) starts.push(start);
    }
    const order = starts.map((s, i) => [s, i]);
    order.sort(([a, i], [b, j]) => ((b.when || '') < (a.when || '') ? -1 : (b.when || '') > (a.when || '') ? 1 : j - i));
    // The two starts before a guard's parking start are the ones its line tells of.
    order.forEach(([s], i) => {
      if (!s.parked || s.parked.why !== 'guard') return;
      if (order[i + 1] && !order[i + 1][0].parked) order[i + 1][0].endedBadly = s.parked.ended[1];
      if (order[i + 2] && !order[i + 2][0].parked) order[i + 2][0].endedBadly = s.parked.ended[0];
    });
    const firmwareLine = drive.version ? drive.version.split(/\r?\n/)[0] : null;
    const comma = firmwareLine === null ? -1 : firmwareLine.indexOf(',');
    let uninstall = null;
    if (drive.folder && (drive.present.has('log') || drive.present.has('config') || drive.present.has('old'))) {
      if (drive.present.has('uninstall-now')) uninstall = 'uninstallNow';
      else if (!drive.present.has('uninstall')) uninstall = drive.present.has('receipt') ? 'uninstallNext' : 'uninstalled';
    }
    return {
      starts: order.map(([s]) => s),
      firmware: firmwareLine === null ? null : comma >= 0 ? firmwareLine.slice(comma + 1) : firmwareLine,
      uninstall,
      nothing: !drive.log && !drive.old && !drive.dumps.length && !drive.config,
    };
  }

  // ---- what the owner reads ----
  // The version file's firmware field ("4.38.21908" of "4.9.77,4.38.21908,..."), as people name it.
  function firmwareName(line) {
    if (!line) return null;
    const fields = line.split(',');
    return fields.length >= 2 ? fields[1] : fields[0];
  }
  function when(time, lang) {
    if (!time) return say(lang, 'lrUnknownTime');
    const [date, t] = time.split(' ');
    const [year, month, day] = date.split('-');
    return say(lang, 'lrDate', { year, month, day, time: t });
  }
  function list(items, lang) {
    return items.length < 2 ? items.join('')
      : say(lang, 'and', { first: items.slice(0, -1).join(', '), last: items[items.length - 1] });
  }

  function endedText(text, lang) {
    return say(lang, ended[text.startsWith('before Home appeared or') ? '?' : text.startsWith('before Home appeared') ? '-' : 'h']);
  }

  // One start as { title, lines: [sentence], todo: [sentence] }.
  function tellStart(start, lang, reading) {
    const w = (key, blanks) => say(lang, key, blanks);
    const fw = shown(firmwareName(start.firmware) || firmwareName(reading.firmware) || w('lrUnknown'));
    const version = shown(start.version || w('lrUnknown'));
    const title = start.dump && !start.firmware ? w('lrDumpStart', { when: when(start.when, lang), version })
      : w('lrStart', { when: when(start.when, lang), firmware: fw, version });
    const lines = [], todo = [];
    if (start.config) lines.push(w(start.config));
    if (start.parked) {
      const p = start.parked;
      if (p.why === 'guard') {
        const e = p.ended.map((x) => endedText(x, lang));
        lines.push(w('lrParkedGuard', { why: e[0] === e[1] ? w('lrSameEnd', { ended: e[0] }) : w('lrMixedEnd', { earlier: e[0], later: e[1] }) }));
        todo.push(w('lrTodoInstall'));
      } else if (p.why === 'required') {
        lines.push(w('lrParkedRequired', { name: shown(p.name) }));
        todo.push(w('lrTodoRequired'));
      } else {
        lines.push(w('lrParkedFatal', { line: shown(p.line) }));
        todo.push(w('lrTodoReport'));
      }
    } else if (start.enabled === false) {
      lines.push(w('lrOff'));
    } else if (start.enabled) {
      lines.push(start.hidden.length ? w('lrHid', { list: list(start.hidden.map((k) => w(slots[rowKeys.indexOf(k)])), lang) }) : w('lrHidNothing'));
    }
    if (!start.parked) {
      for (const o of start.off) {
        const f = features[o.word];
        lines.push(w('lrFeatureOff', { what: f ? w(f) : shown(o.word), name: shown(o.name) }));
      }
      if (start.device) lines.push(w('lrDeviceMissing'));
      if (start.enabled === true && !start.off.length && !start.device) lines.push(w('lrAllOn'));
    }
    // In the file's order; a warning whose line is not known comes last.
    const byLine = [...start.warnings].sort((x, y) => (x.line || Infinity) - (y.line || Infinity));
    for (const warning of byLine) {
      const key = warning.key === undefined ? '' : shown(warning.key);
      if (warning.kind === 'badBool') {
        const d = shown(warning.def);
        lines.push(w(warning.line ? 'lrBadBool' : 'lrBadBoolNoLine',
          { line: warning.line, key, value: shown(warning.value), default: d, state: w(d === '1' ? 'lrStateOn' : 'lrStateOff') }));
      } else {
        lines.push(w(warning.kind, { line: warning.line, key }));
      }
      todo.push(warning.line ? w('lrTodoFix', { line: warning.line }) : w('lrTodoFixKey', { key }));
    }
    if (start.endedBadly) lines.push(w('lrEndedBadly', { ended: endedText(start.endedBadly, lang) }));
    if (!start.parked && (start.off.length || start.device)) todo.push(w('lrTodoFeatures'));
    if (!todo.length && !start.endedBadly) todo.push(w('lrTodoNothing'));
    return { title, lines, todo: [...new Set(todo)] };
  }

  // The newest starts told; the report and the older ones are rarely of use beyond them.
  const shownStarts = 20;
  // The whole reading as { now: [sentence], starts: [told start] }.
  function tell(reading, lang) {
    const w = (key, blanks) => say(lang, key, blanks);
    if (reading.nothing) return { now: [w('lrNothing')], todo: [w('lrTodoNothingHere')], hint: [], starts: [] };
    const starts = reading.starts.slice(0, shownStarts).map((s) => tellStart(s, lang, reading));
    const older = reading.starts.length - shownStarts;
    if (older > 0) starts.push({ title: w(older === 1 ? 'lrOlderOne' : 'lrOlderMany', { n: older }), lines: [], todo: [] });
    const now = [], todo = [], hint = [];
    if (reading.uninstall) {
      now.push(w(uninstallWords[reading.uninstall]));
      todo.push(w(reading.uninstall === 'uninstalled' ? 'lrTodoUninstalled' : reading.uninstall === 'uninstallNow' ? 'lrTodoKeepNow' : 'lrTodoKeep'));
    }
    if (starts.length && reading.uninstall !== 'uninstalled') {
      now.push(...starts[0].lines);
      todo.push(...starts[0].todo);
      if (!reading.starts[0].parked) hint.push(w('lrFailsafeNote'));
    }
    return { now, todo: [...new Set(todo)], hint, starts };
  }

  function asText(told, lang) {
    const out = [say(lang, 'lrSummaryTitle'), ...told.now.map((l) => `  ${l}`), say(lang, 'lrNowTitle'), ...told.todo.map((l) => `  → ${l}`),
                 ...told.hint.map((l) => `  ${l}`)];
    for (const s of told.starts) out.push('', s.title, ...s.lines.map((l) => `  ${l}`), ...s.todo.map((l) => `  → ${l}`));
    return out.join('\n');
  }

  // The report to copy: the firmware, the version and the lines that matter, newest start first.
  function report(reading) {
    const out = ['Morwick report'];
    out.push(`firmware: ${reading.firmware === null ? 'unknown (no .kobo/version)' : shown(reading.firmware)}`);
    const newest = reading.starts.find((s) => s.version);
    out.push(`version: ${newest ? shown(newest.version) : 'unknown'}`);
    if (reading.uninstall) out.push(`support folder: ${reading.uninstall === 'uninstallNow' ? 'uninstall-now present' : 'uninstall missing'}${reading.uninstall === 'uninstalled' ? ', receipt cleared' : ''}`);
    for (const s of reading.starts.slice(0, 10)) {
      out.push('', `start ${s.when || 'unknown'}${s.dump ? ` (${shown(s.dump)})` : ''}:`);
      for (const l of s.lines) out.push(shown(l));
    }
    return out.join('\n');
  }

  // ---- the page's part ----
  function collectDropped(dataTransfer) {
    const entries = [];
    const items = [...(dataTransfer.items || [])].map((i) => (i.webkitGetAsEntry ? i.webkitGetAsEntry() : null));
    // Files alone are the drop's own list (an engine may give entries that read nothing for them).
    if (!items.length || items.some((e) => !e) || items.every((e) => e.isFile)) {
      for (const file of dataTransfer.files) entries.push({ path: file.name, file });
      return Promise.resolve(entries);
    }
    // A dropped folder: only the way down to Morwick's files is walked.
    const wanted = (path, depth) => depth === 0 || ['.adds', 'morwick', '.kobo'].includes(path.split('/').pop());
    const walk = (entry, path, depth) => new Promise((resolve) => {
      if (entry.isFile) { entry.file((file) => { entries.push({ path, file }); resolve(); }, () => resolve()); return; }
      if (!entry.isDirectory || depth > 3 || !wanted(path, depth)) { resolve(); return; }
      const reader = entry.createReader(), children = [];
      const more = () => reader.readEntries((batch) => {
        if (!batch.length) { Promise.all(children.map((c) => walk(c, `${path}/${c.name}`, depth + 1))).then(resolve); return; }
        children.push(...batch);
        more();
      }, () => resolve());
      more();
    });
    return Promise.all(items.map((e) => walk(e, e.name, e.isDirectory ? 0 : 0))).then(() =>
      entries.map((e) => (items.length === 1 && items[0].isFile ? { path: e.file.name, file: e.file } : e)));
  }

  function show(doc, told, reading, lang) {
    const result = doc.getElementById('lr-result');
    result.replaceChildren();
    const add = (parent, tag, text, cls) => {
      const el = doc.createElement(tag);
      if (cls) el.className = cls;
      if (text !== undefined) el.append(doc.createTextNode(text));
      parent.append(el);
      return el;
    };
    add(result, 'h3', say(lang, 'lrSummaryTitle'));
    for (const l of told.now) add(result, 'p', l);
    add(result, 'h3', say(lang, 'lrNowTitle'));
    const todo = add(result, 'ul', undefined, 'lr-todo');
    for (const l of told.todo) add(todo, 'li', l);
    for (const l of told.hint) add(result, 'p', l, 'hint');
    for (const s of told.starts) {
      const block = add(result, 'div', undefined, 'lr-start');
      add(block, 'h4', s.title);
      const ul = add(block, 'ul');
      for (const l of s.lines) add(ul, 'li', l);
      const t = add(block, 'ul', undefined, 'lr-todo');
      for (const l of s.todo) add(t, 'li', l);
    }
    result.hidden = false;
    const box = doc.getElementById('lr-report');
    box.value = report(reading);
    doc.getElementById('lr-report-box').hidden = !!reading.nothing;
  }

  // The reading shown last, to tell it again in another language.
  let shownReading = null;
  // Reads ENTRIES ([{path, file}]) and shows what they tell in DOC's section, in LANG.
  async function showEntries(doc, entries, lang) {
    const reading = read(await readDrive(entries));
    shownReading = reading;
    show(doc, tell(reading, lang), reading, lang);
  }
  // The reading shown, told again in LANG (the owner switched the page's language).
  function retell(doc, lang) {
    if (shownReading) show(doc, tell(shownReading, lang), shownReading, lang);
  }

  // The section's inputs; LANG() is the page's language at the moment the files come.
  function wire(doc, lang) {
    // Each reading shown counts, for those who wait for it (the tests).
    const take = (entries) => showEntries(doc, entries, lang()).then(() => {
      doc.body.dataset.readings = String(Number(doc.body.dataset.readings || 0) + 1);
    });
    const folder = doc.getElementById('lr-folder');
    if (!('webkitdirectory' in folder)) doc.getElementById('lr-folder-box').hidden = true;
    folder.addEventListener('change', () => take([...folder.files].map((file) => ({ path: file.webkitRelativePath || file.name, file }))));
    const files = doc.getElementById('lr-files');
    files.addEventListener('change', () => take([...files.files].map((file) => ({ path: file.name, file }))));
    for (const drop of [doc.getElementById('lr-drop'), doc.getElementById('lr-folder-box')]) {
      drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
      drop.addEventListener('dragleave', () => drop.classList.remove('over'));
      drop.addEventListener('drop', (e) => {
        e.preventDefault();
        drop.classList.remove('over');
        collectDropped(e.dataTransfer).then(take);
      });
    }
    doc.getElementById('lr-copy').addEventListener('click', () => {
      const box = doc.getElementById('lr-report');
      box.select();
      if (navigator.clipboard) navigator.clipboard.writeText(box.value).catch(() => doc.execCommand('copy'));
      else doc.execCommand('copy');
    });
  }

  return { pattern, role, readDrive, read, tell, asText, report, language, features, slots, shown, showEntries, retell, wire };
})();

