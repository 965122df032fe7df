// Lints docs/openapi.yaml with Redocly CLI's recommended rules:
//   node openapi_lint.mjs DOCS_DIR
// Any error or warning fails, not only errors (the CLI's own exit status
// fails on errors alone). The exceptions are the ones the committed
// docs/.redocly.lint-ignore.yaml names.
import { resolve } from 'node:path';
import { Results, redocly } from './support.mjs';

const docsDir = resolve(process.argv[2] ?? '');
const results = new Results();
try {
  const run = redocly(docsDir, ['lint', '--format=json', 'openapi.yaml']);
  const start = run.stdout.indexOf('{');
  if (start < 0) throw new Error(`redocly lint wrote no report (status ${run.status}):\n${run.stdout}${run.stderr}`);
  const report = JSON.parse(run.stdout.slice(start));
  const problems = report.problems
    .filter((p) => !p.ignored)
    .map((p) => `${p.severity} ${p.ruleId}: ${p.message} at ${p.location?.[0]?.pointer ?? '?'}`);
  results.record(`openapi.yaml passes the recommended rules (${report.totals.ignored} exceptions in the ignore file)`, problems);
} catch (e) {
  results.record('openapi.yaml passes the recommended rules', [e.message]);
}
results.finish();
