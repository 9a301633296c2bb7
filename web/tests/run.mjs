// Runs every *.test.js under tests/ with node's test runner, one file at a time and each test
// bounded to two minutes, and reports them in the spec format. A script rather than runner
// flags: the flags for both (--test-concurrency, --test-timeout) are newer than Node.js 18,
// which Debian 12 installs; the run() options behind them are not.
import { readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { run } from 'node:test';
import { spec } from 'node:test/reporters';

const here = fileURLToPath(new URL('.', import.meta.url));

function testFiles(dir) {
  return readdirSync(dir, { withFileTypes: true })
    .flatMap((entry) => {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) return testFiles(path);
      return entry.name.endsWith('.test.js') ? [path] : [];
    })
    .sort();
}

const files = testFiles(here);
if (files.length === 0) {
  console.error(`no tests under ${relative(process.cwd(), here)}`);
  process.exit(1);
}
const stream = run({ files, concurrency: 1, timeout: 120000 });
stream.on('test:fail', () => {
  process.exitCode = 1;
});
stream.compose(new spec()).pipe(process.stdout);
