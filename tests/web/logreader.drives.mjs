// The page's log reader on the drives that real starts of the stand-in host left
// (tests/startup/drives.sh): each reading names that start's outcome and what to do, in English
// and in German, and only Morwick's files are opened. Prints each reading.
//   node tests/web/logreader.drives.mjs DRIVES
import assert from 'node:assert/strict';
import { loadReader, driveEntries, readBoth } from './logreader_lib.mjs';

const reader = loadReader();
const drives = process.argv[2];
const morwicks = new Set(['.adds/morwick/morwick.log', '.adds/morwick/morwick.log.old', '.adds/morwick/config', '.kobo/version']);
const slots = (lang, ...i) => i.map((n) => reader.say(lang, reader.slots[n]));
const both = (lang, a, b) => (lang === 'de' ? b : a);
const join = (lang, items) => `${items.slice(0, -1).join(', ')}${both(lang, ' and ', ' und ')}${items[items.length - 1]}`;

// Per drive: what the reading's "What to do now" and its starts must say, in LANG (w: its words).
const cases = {
  good(o, w, lang) {
    assert.equal(o.reading.starts.length, 1);
    assert.ok(o.told.now.includes(w('lrHid', { list: join(lang, slots(lang, 0, 2, 4)) })));
    assert.ok(o.told.now.includes(w('lrAllOn')));
    assert.deepEqual(o.told.todo, [w('lrTodoNothing')]);
    assert.deepEqual(o.told.hint, [w('lrFailsafeNote')]);
    assert.match(o.told.starts[0].title, /4\.38\.21908/);
  },
  config_warnings(o, w) {
    for (const s of [w('lrUnknownKey', { line: 3, key: 'hide_home_row1col2_enabeld' }),
                     w('lrBadBool', { line: 4, key: 'hide_home_row2col2_enabled', value: 'maybe', default: '0', state: w('lrStateOff') }),
                     w('lrNoColon', { line: 5 })])
      assert.ok(o.told.now.includes(s), s);
    assert.deepEqual(o.told.todo, [w('lrTodoFix', { line: 3 }), w('lrTodoFix', { line: 4 }), w('lrTodoFix', { line: 5 })]);
  },
  missing_hook(o, w) {
    assert.ok(o.told.now.includes(w('lrFeatureOff', { what: w(reader.features['row1col2 refill']), name: 'HomePageView::configureTopRight' })));
    assert.ok(o.told.now.includes(w('lrFeatureOff', { what: w(reader.features['row2col2 refill']), name: 'HomePageView::configureMiddleRight' })));
    assert.ok(!o.told.now.includes(w('lrAllOn')));
    assert.deepEqual(o.told.todo, [w('lrTodoFeatures')]);
  },
  missing_lookup(o, w) {
    assert.ok(o.told.now.includes(w('lrFeatureOff', { what: w(reader.features.settings),
      name: '_ZN8N3Dialog13setLargeTitleERK7QStringS2_, MetaDataHeaderLabel' })));
    assert.deepEqual(o.told.todo, [w('lrTodoFeatures')]);
  },
  missing_required(o, w) {
    assert.equal(o.reading.starts.length, 1);
    assert.deepEqual(o.told.now, [w('lrParkedRequired', { name: '_ZN12HomePageViewC1EP7QWidget' })]);
    assert.deepEqual(o.told.hint, []);
    assert.deepEqual(o.told.todo, [w('lrTodoRequired')]);
  },
  guard_parked(o, w) {
    const e = w('lrEndedBeforeUp');
    assert.deepEqual(o.told.now, [w('lrParkedGuard', { why: w('lrSameEnd', { ended: e }) })]);
    assert.deepEqual(o.told.todo, [w('lrTodoInstall')]);
    assert.equal(o.reading.starts.length, 3);
    for (const s of o.told.starts.slice(1)) {
      assert.ok(s.lines.includes(w('lrEndedBadly', { ended: e })));
      assert.deepEqual(s.todo, []);
    }
    assert.match(o.report, /Morwick_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log/);
  },
  failsafe(o, w) {
    // The start that the failsafe parked left the same lines as a good one: the reading can only
    // tell the owner how to see it.
    assert.equal(o.reading.starts.length, 2);
    assert.deepEqual(o.told.hint, [w('lrFailsafeNote')]);
  },
  uninstalled(o, w) {
    assert.equal(o.told.now[0], w('lrUninstalled'));
    assert.deepEqual(o.told.todo, [w('lrTodoUninstalled')]);
  },
  rotated(o, w, lang) {
    assert.ok(o.reading.starts.length > 100, 'the old log\'s starts are read too');
    assert.ok(o.told.now.includes(w('lrHid', { list: slots(lang, 4)[0] })));
    assert.ok(o.told.starts[1].lines.includes(w('lrOff')), 'the start before comes from morwick.log.old');
    assert.equal(o.told.starts.length, 21);
    const older = o.reading.starts.length - 20;
    assert.equal(o.told.starts[20].title, w(older === 1 ? 'lrOlderOne' : 'lrOlderMany', { n: older }));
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
      check({ reading: out.reading, told: out[lang], report: reader.report(out.reading) }, (key, blanks) => reader.say(lang, key, blanks), lang);
    } catch (error) {
      console.error(`FAIL ${name} (${lang}): ${error.message}`);
      failed++;
    }
  }
  console.log(`=== ${name}: the report\n${reader.report(out.reading)}\n`);
}
if (failed) { console.error(`logreader: ${failed} failures`); process.exit(1); }
console.log(`logreader: ${Object.keys(cases).length} drives read as their starts ended, in English and German`);
