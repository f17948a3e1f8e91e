// The page's log reader (companion/web/logreader.js) in node, with the table the page is built
// with, and drives given to it as the browser gives a chosen folder: every file of the drive with
// its path, the reads of each counted.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import vm from 'node:vm';
import { readTable } from '../../companion/web/messages.mjs';

const root = new URL('../../', import.meta.url).pathname;

// The reader, with the page's table of words (companion/web/words.js) as the page has it before
// the reader; `say(lang, key, blanks)` says a sentence of that table.
export function loadReader() {
  const table = readTable(readFileSync(join(root, 'framework/gp_log_messages.h'), 'utf8'));
  const context = vm.createContext({ TextDecoder, console });
  vm.runInContext(`${readFileSync(join(root, 'companion/web/words.js'), 'utf8')}\nconst morwickMessages = ${JSON.stringify(table)};\n${readFileSync(join(root, 'companion/web/logreader.js'), 'utf8')}\nthis.MorwickLogReader = MorwickLogReader; this.morwickSay = morwickSay; this.morwickWords = morwickWords;`, context);
  return Object.assign({}, context.MorwickLogReader,
                       { say: context.morwickSay, table: JSON.parse(JSON.stringify(context.morwickWords)) });
}

// The page's table of words alone: { words, say, language }.
export function loadWords() {
  const context = vm.createContext({});
  vm.runInContext(`${readFileSync(join(root, 'companion/web/words.js'), 'utf8')}\nthis.words = morwickWords; this.say = morwickSay; this.language = morwickLanguage;`, context);
  return { words: JSON.parse(JSON.stringify(context.words)), say: context.say, language: context.language };
}

// A file as the browser's File: size, slice, arrayBuffer; READS gets its path when it is read.
export function fakeFile(path, bytes, reads) {
  const make = (data) => ({
    size: data.length,
    slice: (start, end) => make(data.subarray(start, end)),
    arrayBuffer: async () => { reads.add(path); return data.buffer.slice(data.byteOffset, data.byteOffset + data.length); },
  });
  return make(bytes);
}

// Every file under DIR as a chosen folder NAME gives it: [{ path: "NAME/...", file }].
export function driveEntries(dir, reads, name = 'KOBOeReader') {
  const entries = [];
  const walk = (d) => {
    for (const child of readdirSync(d)) {
      const full = join(d, child);
      if (statSync(full).isDirectory()) walk(full);
      else {
        const path = `${name}/${relative(dir, full)}`;
        entries.push({ path, file: fakeFile(path, readFileSync(full), reads) });
      }
    }
  };
  walk(dir);
  return entries;
}

// The reading of ENTRIES in both languages: { reading, en, de } (told) and their texts.
export async function readBoth(reader, entries) {
  const reading = reader.read(await reader.readDrive(entries));
  const out = { reading };
  for (const lang of ['en', 'de']) {
    // Plain values of this realm, not of the reader's context.
    out[lang] = JSON.parse(JSON.stringify(reader.tell(reading, lang)));
    out[`${lang}Text`] = reader.asText(out[lang], lang);
  }
  return out;
}
