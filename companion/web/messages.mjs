// The library's log-line table (framework/gp_log_messages.h) for JavaScript: the page's log reader
// gets it at build time, the tests read the header with the same parser.
//   node companion/web/messages.mjs framework/gp_log_messages.h   (prints the page's table)
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

// A C string literal's text: its escapes as C reads them (the table uses \" and \\ only).
export function literal(body) {
  return body.replace(/\\(["\\nt])/g, (_, c) => ({ n: '\n', t: '\t' })[c] || c);
}

// { NAME: format } of every "#define NAME "literal"..." in HEADER's text whose name begins with
// GP_MSG_ or MWK_MSG_ (adjacent literals joined, as the compiler joins them).
export function readTable(header) {
  const table = {};
  const define = /^#define\s+((?:GP|MWK)_MSG_\w+)\s+((?:"(?:[^"\\]|\\.)*"\s*)+)$/gm;
  for (const [, name, literals] of header.matchAll(define)) {
    if (name in table) throw new Error(`${name} is defined twice`);
    table[name] = [...literals.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => literal(m[1])).join('');
  }
  return table;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const table = readTable(readFileSync(process.argv[2], 'utf8'));
  process.stdout.write(`const morwickMessages = ${JSON.stringify(table, null, 1)};\n`);
}
