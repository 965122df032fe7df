// The API reference page (docs/openapi.yaml rendered by Redocly into one
// HTML file) served by the real binary and opened in headless Chromium:
//   node api_reference_page.mjs BINARY SITE_DIR PAGE DOCS_DIR
//
// - The service serves it as /static/api.html, and the home page links to
//   it.
// - The file stands alone: below the size budget, no script, style sheet,
//   font or image to fetch from another host, a Content-Security-Policy
//   that forbids every other host.
// - In the browser, with every host but loopback unreachable (a dead
//   proxy), it loads and its script runs: the page opened at an
//   operation's anchor marks that operation active in the menu, which
//   only the script does; there is no uncaught error and no blocked load.
// - It shows every operation of the document: its anchor and its summary.
// - It makes no request outside the service: Chromium's network log holds
//   every request the page made, and each went to the service.
//
// Chromium's own background traffic (update checks, network time) is not
// the page's: the network log tells it apart by the request's initiator.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Results, exchange, loadDocument, startService } from './support.mjs';

const [binary, siteDir, page, docsDir] = process.argv.slice(2).map((a) => resolve(a));
if (process.argv.length < 6) {
  console.error('usage: node api_reference_page.mjs BINARY SITE_DIR PAGE DOCS_DIR');
  process.exit(2);
}
const CHROMIUM = '/usr/bin/chromium';
const PORT = 8080;
const ORIGIN = `http://127.0.0.1:${PORT}`;
// The page must arrive well within the service's 10 s write limit on a
// slow link: 1.5 MiB take 6.3 s at 2 Mbit/s.
const SIZE_BUDGET = 1.5 * 1024 * 1024;
const ANCHOR_OPERATION = 'createArtist';

// Starts `command` and resolves with its exit status and output once it
// exits, or kills it after `ms`.
function run(command, args, ms) {
  return new Promise((done) => {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch {} }, ms);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      try { process.kill(-child.pid, 'SIGKILL'); } catch {} // helpers left behind
      done({ status, signal, stdout, stderr });
    });
  });
}

function checkFile(results, html) {
  const size = Buffer.byteLength(html);
  results.record(`the page is ${size} bytes, within ${SIZE_BUDGET}`, size <= SIZE_BUDGET ? [] : ['too large']);
  // Outside the inline scripts, which hold URLs as text (schema ids, links).
  const markup = html.replace(/<script>[\s\S]*?<\/script>/g, '<script></script>');
  const remote = [
    [/<script[^>]*\ssrc=/i, 'a script loaded by URL'],
    [/<link[^>]*\shref=["']?(https?:)?\/\//i, 'a linked resource on another host'],
    [/@import/i, 'a CSS import'],
    [/url\(\s*["']?(https?:)?\/\//i, 'a CSS url() on another host'],
    [/<(img|iframe|source|video|audio|embed|object)[^>]*\s(src|data)=["']?(https?:)?\/\//i, 'an embedded resource on another host'],
  ].filter(([re]) => re.test(markup)).map(([, what]) => what);
  results.record('the page refers to no other host for anything it loads', remote);
  const csp = markup.match(/<meta http-equiv="Content-Security-Policy" content="([^"]*)">/);
  results.record('the page carries a policy that allows no other host',
    !csp ? ['no Content-Security-Policy meta element'] : /https?:|\*/.test(csp[1]) ? [`policy names hosts: ${csp[1]}`] : []);
}

// The URLs the page requested, from Chromium's network log: requests that
// its document started (the navigation, and whatever it loaded).
function pageRequests(netLogText) {
  let log;
  try {
    log = JSON.parse(netLogText);
  } catch {
    // a log whose writer was stopped lacks its closing brackets
    log = JSON.parse(`${netLogText.trimEnd().replace(/,$/, '')}]}`);
  }
  const startJob = log.constants.logEventTypes.URL_REQUEST_START_JOB;
  return log.events
    .filter((e) => e.type === startJob && e.params?.url)
    .filter((e) => e.params.request_type === 'main frame' || e.params.initiator === ORIGIN)
    .map((e) => e.params.url);
}

async function checkInBrowser(results, doc) {
  const profile = mkdtempSync(join(tmpdir(), 'bandstand-chromium-'));
  const netLog = join(profile, 'net-log.json');
  try {
    const url = `${ORIGIN}/static/api.html#tag/Artists/operation/${ANCHOR_OPERATION}`;
    const browser = await run(CHROMIUM, [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-extensions', '--disable-sync',
      '--disable-background-networking', '--disable-component-update', '--no-first-run',
      '--no-default-browser-check', '--mute-audio',
      // Loopback bypasses the proxy; every other host is unreachable.
      '--proxy-server=http://127.0.0.1:9',
      `--user-data-dir=${profile}`, `--log-net-log=${netLog}`,
      '--enable-logging=stderr', '--v=0',
      '--virtual-time-budget=5000', '--dump-dom', url,
    ], 60000);
    const dom = browser.stdout;
    results.record('Chromium loads the page', browser.status === 0 && dom.includes('</html>')
      ? [] : [`exit ${browser.status ?? browser.signal}, ${dom.length} bytes of DOM`, browser.stderr.slice(-2000)]);

    // Console messages of the page (not of Chromium's own pages). React
    // reports, as recoverable errors #418 and #423, that the prerendered
    // markup is not what Redoc's browser bundle renders (build-docs
    // prerenders with its own React and styled-components, newer than the
    // bundle's); React then renders the page afresh from the state embedded
    // in it, which is what the checks below see. Any other error fails.
    const messages = browser.stderr.split('\n').filter((l) => l.includes(':CONSOLE') && l.includes(`source: ${ORIGIN}/`));
    const bad = messages
      .filter((l) => /Uncaught|Refused to|Content Security Policy|Failed to load/i.test(l))
      .filter((l) => !/Uncaught Error: Minified React error #(418|423);/.test(l));
    results.record('the page runs without error or blocked load', bad.map((l) => l.replace(/^\[[^\]]*\] /, '')));

    const menuItem = dom.match(new RegExp(`<li[^>]*data-item-id="tag/Artists/operation/${ANCHOR_OPERATION}"[^>]*>\\s*<label[^>]*class="([^"]*)"`));
    results.record(`its script ran: ${ANCHOR_OPERATION} is active in the menu`,
      menuItem && /\bactive\b/.test(menuItem[1]) ? [] : [`menu item ${menuItem ? `classes "${menuItem[1]}"` : 'not found'}`]);

    // The rendered document only: the embedded state holds every summary too.
    const shown = dom.replace(/<script[^>]*>[\s\S]*?<\/script>/g, '');
    const missing = [];
    for (const item of Object.values(doc.paths)) {
      for (const op of Object.values(item)) {
        if (!op?.operationId) continue;
        const anchored = new RegExp(`id="tag/[^"/]+/operation/${op.operationId}"`).test(shown);
        if (!anchored || !shown.includes(`>${op.summary}<`)) missing.push(`${op.operationId} (${op.summary})`);
      }
    }
    results.record('it shows every operation of the document', missing);

    const requests = existsSync(netLog) ? pageRequests(readFileSync(netLog, 'utf8')) : [];
    const outside = requests.filter((u) => !u.startsWith(`${ORIGIN}/`));
    results.record(`it makes no request outside the service (${requests.length} requests)`,
      requests.includes(url) ? outside : [`the network log does not show the page's own request`, ...outside]);
  } finally {
    rmSync(profile, { recursive: true, force: true });
  }
}

async function main() {
  const results = new Results();
  if (!existsSync(page)) {
    results.record('the page was built', [`${page} is missing: build the target api_reference`]);
    return results.finish();
  }
  const html = readFileSync(page, 'utf8');
  checkFile(results, html);
  if (!existsSync(CHROMIUM)) {
    results.record('Chromium is installed', [`${CHROMIUM} is missing (Debian package chromium)`]);
    return results.finish();
  }
  const doc = loadDocument(docsDir);
  const service = await startService(binary, siteDir, { 'static/api.html': page });
  try {
    const get = (path) => exchange(PORT, `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`);
    const served = await get('/static/api.html');
    const type = served.headers.get('content-type')?.[0];
    results.record('the service serves the page as /static/api.html',
      served.status === 200 && type === 'text/html; charset=utf-8' && served.body.equals(readFileSync(page))
        ? [] : [`status ${served.status}, Content-Type ${type}, ${served.body.length} bytes`]);
    const home = await get('/');
    results.record('the home page links to it',
      home.body.toString('utf8').includes('href="/static/api.html"') ? [] : ['no link to /static/api.html']);
    await checkInBrowser(results, doc);
  } finally {
    await service.stop();
  }
  results.finish();
}

main().catch((e) => {
  console.error(e.stack ?? String(e));
  console.log('0 passed, 1 failed');
  process.exitCode = 1;
});
