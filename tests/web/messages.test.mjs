// Every log call of the mod (MWK_LOG in src/) and of the framework (gp_log in framework/) logs a
// format of the table framework/gp_log_messages.h, by its name or as the same literal, so that a
// changed message cannot silently stop being recognised by the page's log reader. A call whose
// format is made at run time is one of the few listed below, each with what it logs.
//   node --test tests/web/messages.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { readTable } from '../../companion/web/messages.mjs';

const root = new URL('../../', import.meta.url).pathname;
const read = (file) => readFileSync(root + file, 'utf8');
const table = readTable(read('framework/gp_log_messages.h'));
// The installer's refusals (gp_dlhook_messages.h), which the firmware check reads too.
const dlhook = Object.fromEntries(
  [...read('framework/gp_dlhook_messages.h').matchAll(/^#define\s+(GP_DLHOOK_\w+)\s+"((?:[^"\\]|\\.)*)"$/gm)].map((m) => [m[1], m[2]]));

// Calls whose format is not a literal or a name, each with why it is in the table all the same.
const madeAtRunTime = {
  'src/morwick.cpp: "%s"': 'the framework\'s lines for the owner (the guard\'s parking line), GP_MSG_PARKED_BY_GUARD*',
  'framework/gp_init.c: "(Grapnel) %s"': 'the same parking line when the mod has no log of its own',
  'framework/gp.c: "%s to %s"': 'the log dump\'s own command line, for the developer who reads the dump',
  'src/host.cpp: mwk_host_missing_format(symbol.use, symbol.need)': 'one of MWK_MSG_FEATURE_* (src/host.h, checked below)',
  'framework/failsafe.c: "(Grapnel) ... failsafe: error: " msg " (check failed: %s)"': 'the failsafe\'s errors, a start that is then left without hooks',
  'framework/dlhook.c: GP_DLHOOK_ERROR "%s"': 'one of the refusals of gp_dlhook_messages.h',
};

// Blanks out comments, keeping offsets (line numbers) and string literals.
function code(text) {
  return text.replace(/"(?:[^"\\\n]|\\.)*"|\/\*[\s\S]*?\*\/|\/\/[^\n]*/g, (m) => (m[0] === '"' ? m : m.replace(/[^\n]/g, ' ')));
}

// The first argument of every call of FUNCTION in TEXT: { line, arg }.
export function firstArguments(text, fn) {
  text = code(text);
  const calls = [];
  const re = new RegExp(`\\b${fn}\\s*\\(`, 'g');
  for (let m; (m = re.exec(text)); ) {
    let i = re.lastIndex, depth = 0, arg = '';
    for (; i < text.length; i++) {
      const c = text[i];
      if (c === '"') {
        const s = /^"(?:[^"\\]|\\.)*"/.exec(text.slice(i))[0];
        arg += s;
        i += s.length - 1;
        continue;
      }
      if (c === '(') depth++;
      if (c === ')' && depth-- === 0) break;
      if (c === ',' && depth === 0) break;
      arg += c;
    }
    calls.push({ line: text.slice(0, m.index).split('\n').length, arg: arg.replace(/\s+/g, ' ').trim() });
  }
  return calls;
}

// The format a first argument names: its literals and table names joined, or null when it holds
// anything else.
export function format(arg) {
  const parts = arg.match(/"(?:[^"\\]|\\.)*"|\w+|\S/g) || [];
  let text = '';
  for (const part of parts) {
    if (part[0] === '"') text += part.slice(1, -1).replace(/\\(["\\])/g, '$1');
    else if (part in table) text += table[part];
    else return null;
  }
  return text;
}

const formats = new Set(Object.values(table));
// The calls of FILES (FUNCTION in each) whose format is not in the table: "file:line: argument".
export function strangers(files, fn) {
  const found = [];
  for (const file of files) {
    for (const { line, arg } of firstArguments(read(file), fn)) {
      if (`${file}: ${arg}` in madeAtRunTime) continue;
      const text = format(arg);
      if (text === null || !formats.has(text)) found.push(`${file}:${line}: ${arg}`);
    }
  }
  return found;
}

const sources = (folder, ext) => readdirSync(root + folder).filter((f) => f.endsWith(ext)).map((f) => `${folder}/${f}`);

test('every log call of the mod logs a format of the table', () => {
  const calls = sources('src', '.cpp').flatMap((f) => firstArguments(read(f), 'MWK_LOG'));
  assert.ok(calls.length > 30, `found only ${calls.length} MWK_LOG calls in src/`);
  assert.deepEqual(strangers(sources('src', '.cpp'), 'MWK_LOG'), []);
});

test('every log call of the framework logs a format of the table', () => {
  const files = sources('framework', '.c');
  const calls = files.flatMap((f) => firstArguments(read(f), 'gp_log'));
  assert.ok(calls.length > 80, `found only ${calls.length} gp_log calls in framework/`);
  // gp.c's definition of gp_log is no call.
  assert.deepEqual(strangers(files, 'gp_log').filter((s) => !s.endsWith('gp.c:21: const char *fmt')), []);
});

test('the calls made at run time log what their list says', () => {
  const all = [...sources('src', '.cpp').map((f) => [f, 'MWK_LOG']), ...sources('framework', '.c').map((f) => [f, 'gp_log'])]
    .flatMap(([f, fn]) => firstArguments(read(f), fn).map((c) => `${f}: ${c.arg}`));
  for (const call of Object.keys(madeAtRunTime)) assert.ok(all.includes(call), `no call ${call} any more`);
  // The missing-name lines are table names, one per branch.
  const missing = /mwk_host_missing_format[^{]*\{([\s\S]*?)\n\}/.exec(read('src/host.h'))[1];
  const names = missing.match(/\b[A-Z_]{4,}\b/g);
  assert.deepEqual(names.filter((n) => !(n in table)), []);
  assert.equal(names.length, 4);
  // The parking line is formatted with the table's two formats.
  assert.match(read('framework/gp_init.c'), /snprintf\(line, sizeof\(line\), GP_MSG_PARKED_BY_GUARD,/);
  assert.match(read('framework/gp_init.c'), /snprintf\(line, sizeof\(line\), GP_MSG_PARKED_BY_GUARD_MIXED,/);
  assert.ok(Object.values(dlhook).length > 20);
});

test('a call with a format that is not in the table is found', () => {
  const text = 'void f() {\n  MWK_LOG(MWK_MSG_STARTUP, v);\n  MWK_LOG("startup: Morwick %s!", v);\n  MWK_LOG(MWK_MSG_NO_SUCH, v);\n}\n';
  const calls = firstArguments(text, 'MWK_LOG');
  assert.deepEqual(calls.map((c) => [c.line, format(c.arg) !== null && formats.has(format(c.arg))]),
                   [[2, true], [3, false], [4, false]]);
});
