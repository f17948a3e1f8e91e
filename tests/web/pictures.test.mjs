// The README's pictures of the page (docs/page-*.png, made by tools/web.sh --screenshot) show
// what the page answers now.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { here, root } from './lib.mjs';

test('the README\'s pictures show the page\'s answers', () => {
  const run = spawnSync(process.execPath, [join(here, 'screenshot.mjs'), '--check', join(root, 'docs')], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
});
