// The page's log reader on the drives that real starts of the stand-in host left
// (tests/startup/drives.sh): each reading names that start's outcome and what to do, in English
// and in German, and only Morwick's files are opened. Prints each reading.
//   node tests/web/logreader.drives.mjs DRIVES
import assert from 'node:assert/strict';
import { loadReader, driveEntries, readBoth } from './logreader_lib.mjs';

const reader = loadReader();
const drives = process.argv[2];
const morwicks = new Set(['.adds/morwick/morwick.log', '.adds/morwick/morwick.log.old', '.adds/morwick/config', '.kobo/version']);
const slots = (lang, ...i) => i.map((n) => ({ en: ['the slot next to your current read (top right)', 'the "My Books" tile', 'the slot next to My Books', 'the whole middle row', 'the footer row'],
  de: ['die Kachel neben Ihrem aktuellen Buch (oben rechts)', 'die Kachel „Meine Bücher“', 'die Kachel neben „Meine Bücher“', 'die ganze mittlere Reihe', 'die untere Reihe (Fußzeile)'] })[lang][n]);
const both = (lang, a, b) => (lang === 'de' ? b : a);
const join = (lang, items) => `${items.slice(0, -1).join(', ')}${both(lang, ' and ', ' und ')}${items[items.length - 1]}`;

// Per drive: what the reading's "What to do now" and its starts must say, in LANG (w: its words).
const cases = {
  good(o, w, lang) {
    assert.equal(o.reading.starts.length, 1);
    assert.ok(o.told.now.includes(w.hid(join(lang, slots(lang, 0, 2, 4)))));
    assert.ok(o.told.now.includes(w.allOn));
    assert.deepEqual(o.told.todo, [w.todoNothing]);
    assert.deepEqual(o.told.hint, [w.failsafeNote]);
    assert.match(o.told.starts[0].title, /4\.38\.21908/);
  },
  config_warnings(o, w) {
    for (const s of [w.unknownKey(3, 'hide_home_row1col2_enabeld'), w.badBool(4, 'hide_home_row2col2_enabled', 'maybe', '0'), w.noColon(5)])
      assert.ok(o.told.now.includes(s), s);
    assert.deepEqual(o.told.todo, [w.todoFix(3), w.todoFix(4), w.todoFix(5)]);
  },
  missing_hook(o, w, lang) {
    assert.ok(o.told.now.includes(w.featureOff(reader.features['row1col2 refill'][lang], 'HomePageView::configureTopRight')));
    assert.ok(o.told.now.includes(w.featureOff(reader.features['row2col2 refill'][lang], 'HomePageView::configureMiddleRight')));
    assert.ok(!o.told.now.includes(w.allOn));
    assert.deepEqual(o.told.todo, [w.todoFeatures]);
  },
  missing_lookup(o, w, lang) {
    assert.ok(o.told.now.includes(w.featureOff(reader.features.settings[lang],
      '_ZN8N3Dialog13setLargeTitleERK7QStringS2_, MetaDataHeaderLabel')));
    assert.deepEqual(o.told.todo, [w.todoFeatures]);
  },
  missing_required(o, w) {
    assert.equal(o.reading.starts.length, 1);
    assert.deepEqual(o.told.now, [w.parkedRequired('_ZN12HomePageViewC1EP7QWidget')]);
    assert.deepEqual(o.told.hint, []);
    assert.deepEqual(o.told.todo, [w.todoRequired]);
  },
  guard_parked(o, w, lang) {
    const e = both(lang, 'before Home had been up and responding for 15 seconds', 'bevor die Startseite 15 Sekunden lang da war und reagierte');
    assert.deepEqual(o.told.now, [w.parkedGuard(w.sameEnd(e))]);
    assert.deepEqual(o.told.todo, [w.todoInstall]);
    assert.equal(o.reading.starts.length, 3);
    for (const s of o.told.starts.slice(1)) {
      assert.ok(s.lines.includes(w.endedBadly(e)));
      assert.deepEqual(s.todo, []);
    }
    assert.match(o.report, /Morwick_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log/);
  },
  failsafe(o, w) {
    // The start that the failsafe parked left the same lines as a good one: the reading can only
    // tell the owner how to see it.
    assert.equal(o.reading.starts.length, 2);
    assert.deepEqual(o.told.hint, [w.failsafeNote]);
  },
  uninstalled(o, w) {
    assert.equal(o.told.now[0], w.uninstalled);
    assert.deepEqual(o.told.todo, [w.todoUninstalled]);
  },
  rotated(o, w, lang) {
    assert.ok(o.reading.starts.length > 100, 'the old log\'s starts are read too');
    assert.ok(o.told.now.includes(w.hid(slots(lang, 4)[0])));
    assert.ok(o.told.starts[1].lines.includes(w.off), 'the start before comes from morwick.log.old');
    assert.equal(o.told.starts.length, 21);
    assert.equal(o.told.starts[20].title, w.older(o.reading.starts.length - 20));
  },
};

let failed = 0;
for (const [name, check] of Object.entries(cases)) {
  const reads = new Set();
  const out = await readBoth(reader, driveEntries(`${drives}/${name}`, reads));
  for (const path of reads) {
    const inDrive = path.replace(/^KOBOeReader\//, '');
    if (!morwicks.has(inDrive) && !/^Morwick_[0-9_-]+\.log$/.test(inDrive)) { console.error(`${name}: read ${path}`); failed++; }
  }
  for (const lang of ['en', 'de']) {
    console.log(`=== ${name} (${lang})\n${out[`${lang}Text`]}\n`);
    try {
      check({ reading: out.reading, told: out[lang], report: reader.report(out.reading) }, reader.words[lang], lang);
    } catch (error) {
      console.error(`FAIL ${name} (${lang}): ${error.message}`);
      failed++;
    }
  }
  console.log(`=== ${name}: the report\n${reader.report(out.reading)}\n`);
}
if (failed) { console.error(`logreader: ${failed} failures`); process.exit(1); }
console.log(`logreader: ${Object.keys(cases).length} drives read as their starts ended, in English and German`);
