// Puts the page together: node assemble.mjs PAGE CSS MODULE DEFAULT SCRIPT VERSION LOGREADER WORDS > out.html
import { readFileSync } from 'node:fs';

const [page, css, module, defaults, script, version, logreader, words] = process.argv.slice(2);
const text = (file) => readFileSync(file, 'utf8');
// An inline script ends at the first "</script" whatever stands around it.
function inline(code, file) {
  if (/<\/script/i.test(code)) {
    console.error(`assemble: ${file} holds "</script", which would end the page's script`);
    process.exit(1);
  }
  return code;
}
const defaultBytes = readFileSync(defaults).toString('base64');
const parts = {
  '/*@STYLE@*/': text(css),
  '/*@MODULE@*/': inline(text(module), module),
  '/*@DEFAULT@*/': `const morwickDefault = Uint8Array.from(atob('${defaultBytes}'), (c) => c.charCodeAt(0));`,
  '/*@PAGE@*/': inline(text(script), script),
  '/*@LOGREADER@*/': inline(text(logreader), logreader),
  '/*@WORDS@*/': inline(text(words), words),
  '@VERSION@': version,
};
let html = text(page);
for (const [mark, value] of Object.entries(parts)) {
  if (!html.includes(mark)) {
    console.error(`assemble: ${page} lacks ${mark}`);
    process.exit(1);
  }
  html = html.split(mark).join(value);
}
process.stdout.write(html);
