// The page's tests in Debian's chromium, one browser for all of them.
import { after } from 'node:test';
import { setEngine, closeBrowser } from './lib.mjs';

setEngine('chromium');
await import('./owners.mjs');
await import('./config.mjs');
await import('./firmware.mjs');
await import('./logreader.mjs');
await import('./language.mjs');
// Last: the areas' own pages close before the browser.
after(closeBrowser);
