// Renders openapi.yaml into one self-contained HTML page:
//   node build_reference.mjs OUTPUT.html
//
// Redocly's build-docs prerenders the document into HTML and CSS, but loads
// Redoc's script, which makes the page interactive, from a CDN. The page
// must work with no network and ask nothing of any other host, so this
// step
//   - replaces that <script src> by the same script from the installed
//     redoc package (the version build-docs asked for), inline;
//   - empties the one URL of another host that the script loads by itself,
//     the logo beside "API docs by Redocly" in the menu (an image that does
//     not load is left out, the link stays);
//   - adds a Content-Security-Policy that lets the page load nothing from
//     any other host, whatever its script does.
// Web fonts are left out by build-docs' own option.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, renameSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

// Inline scripts and styles (build-docs writes both), images and fonts from
// the service or inline, Redoc's search worker from a blob.
const POLICY = "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; " +
  "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; worker-src blob:; " +
  "base-uri 'none'; form-action 'none'";

const docsDir = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(docsDir, 'package.json'));

function fail(message) {
  console.error(`build_reference: ${message}`);
  process.exit(1);
}

const output = process.argv[2];
if (!output) fail('usage: node build_reference.mjs OUTPUT.html');

const work = mkdtempSync(join(tmpdir(), 'bandstand-reference-'));
try {
  const rendered = join(work, 'page.html');
  const cli = require.resolve('@redocly/cli/bin/cli.js');
  const run = spawnSync(process.execPath,
    [cli, 'build-docs', 'openapi.yaml', '--disableGoogleFont', '--output', rendered],
    { cwd: docsDir, encoding: 'utf8', env: { ...process.env, REDOCLY_TELEMETRY: 'off', REDOCLY_SUPPRESS_UPDATE_NOTICE: 'true' } });
  if (run.status !== 0) fail(`build-docs failed:\n${run.stdout}${run.stderr}`);

  let page = readFileSync(rendered, 'utf8');
  const tag = /<script src="https:\/\/cdn\.redocly\.com\/redoc\/v([0-9.]+)\/bundles\/redoc\.standalone\.js"><\/script>/;
  const found = page.match(tag);
  if (!found) fail('build-docs no longer writes the script tag this step replaces');

  const redocDir = dirname(require.resolve('redoc/package.json', { paths: [dirname(cli)] }));
  const redocVersion = JSON.parse(readFileSync(join(redocDir, 'package.json'), 'utf8')).version;
  if (redocVersion !== found[1]) fail(`build-docs asks for Redoc ${found[1]}, the installed one is ${redocVersion}`);
  let script = readFileSync(join(redocDir, 'bundles', 'redoc.standalone.js'), 'utf8');
  // The source map is not shipped; the comment naming it would only make a
  // browser's developer tools ask the service for it.
  script = script.replace(/\n\/\/# sourceMappingURL=\S+\s*$/, '\n');
  const logo = '"https://cdn.redoc.ly/redoc/logo-mini.svg"';
  if (script.split(logo).length !== 2) fail(`the script no longer holds the logo's URL ${logo} once`);
  script = script.replace(logo, '"data:,"');
  if (/<\/script/i.test(script)) fail('the script holds "</script" and cannot be inlined as it is');
  page = page.replace(tag, () => `<script>${script}</script>`);

  const charset = '<meta charset="utf8" />';
  if (!page.includes(charset)) fail(`build-docs no longer writes ${charset}, after which the policy goes`);
  page = page.replace(charset, () => `<meta charset="utf-8">\n  <meta http-equiv="Content-Security-Policy" content="${POLICY}">`);

  const target = resolve(output);
  writeFileSync(`${target}.tmp`, page);
  renameSync(`${target}.tmp`, target);
  console.log(`${target}: ${Buffer.byteLength(page)} bytes`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
