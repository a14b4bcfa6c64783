// Runs every tests/*.test.mjs with the Node test runner and ends with the line
// "N passed, N failed". Exit code 1 when anything failed.
import { run } from 'node:test';
import { readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const only = process.argv.slice(2);
const files = readdirSync(join(here, 'tests'))
  .filter((f) => f.endsWith('.test.mjs') && (only.length === 0 || only.some((o) => f.includes(o))))
  .sort()
  .map((f) => join(here, 'tests', f));

let passed = 0;
let failed = 0;
const stream = run({ files, concurrency: 1, timeout: 300000 });
stream.on('test:pass', (d) => {
  if (d.details?.type === 'suite') return;
  passed++;
  console.log(`ok - ${d.name}`);
});
stream.on('test:fail', (d) => {
  if (d.details?.type === 'suite') return;
  failed++;
  console.log(`not ok - ${d.name} (${d.file ?? ''})`);
  const err = d.details?.error;
  if (err) console.log('  ' + String(err.cause?.stack ?? err.cause ?? err.stack ?? err).split('\n').join('\n  '));
});
stream.on('test:diagnostic', (d) => { if (d.nesting === 0 && !/^(tests|suites|pass|fail|cancelled|skipped|todo|duration_ms) /.test(d.message)) console.log('# ' + d.message); });
stream.on('end', () => {
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed || passed === 0 ? 1 : 0;
});
stream.resume?.();
