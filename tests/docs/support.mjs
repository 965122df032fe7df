// What the checks of docs/ share: the docs tooling installed in
// docs/node_modules, the API document as one JSON value with every $ref
// resolved, and a raw HTTP/1.1 client that shows the answer exactly as sent.
import { spawn, spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// require() resolving from docs/, where the pinned packages are installed.
export function docsRequire(docsDir) {
  if (!existsSync(join(docsDir, 'node_modules'))) {
    throw new Error(`${docsDir}/node_modules is missing: run scripts/bootstrap.sh --docs (make bootstrap does)`);
  }
  return createRequire(join(docsDir, 'package.json'));
}

// Runs Redocly CLI in docs/ and returns its result (status, stdout, stderr).
export function redocly(docsDir, args) {
  const cli = docsRequire(docsDir).resolve('@redocly/cli/bin/cli.js');
  return spawnSync(process.execPath, [cli, ...args], {
    cwd: docsDir,
    encoding: 'utf8',
    env: { ...process.env, REDOCLY_TELEMETRY: 'off', REDOCLY_SUPPRESS_UPDATE_NOTICE: 'true' },
  });
}

// docs/openapi.yaml bundled by Redocly with every $ref replaced by its target.
export function loadDocument(docsDir) {
  const dir = mkdtempSync(join(tmpdir(), 'bandstand-openapi-'));
  try {
    const out = join(dir, 'openapi.json');
    const run = redocly(docsDir, ['bundle', 'openapi.yaml', '--dereferenced', '--ext', 'json', '--output', out]);
    if (run.status !== 0) throw new Error(`redocly bundle failed:\n${run.stdout}${run.stderr}`);
    return JSON.parse(readFileSync(out, 'utf8'));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// ---- HTTP ----

// Sends `request` (a Buffer or string holding the whole request) on a new
// connection and reads one answer, framed by its Content-Length, its
// chunked coding, or the end of the connection. Resolves with
// { status, headers: Map(lower-case name -> [values]), body: Buffer,
//   closed: whether the server ended the connection }.
export function exchange(port, request, { method = 'GET', timeoutMs = 10000 } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    let data = Buffer.alloc(0);
    let answer = null;
    let settled = false;
    const finish = (err) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      socket.destroy();
      if (answer) resolve(answer);
      else reject(err ?? new Error(`connection ended before a complete answer (${data.length} bytes read)`));
    };
    const timer = setTimeout(() => finish(new Error(`no complete answer within ${timeoutMs} ms`)), timeoutMs);
    socket.on('data', (chunk) => {
      data = Buffer.concat([data, chunk]);
      answer = parseAnswer(data, method, false);
      if (answer) finish();
    });
    socket.on('end', () => {
      answer = parseAnswer(data, method, true);
      if (answer) answer.closed = true;
      finish();
    });
    // A server that answers before reading the whole body and closes may
    // reset the connection while the request is still being written; what
    // it answered has been read by then, or the request fails.
    socket.on('error', (err) => {
      answer = answer ?? parseAnswer(data, method, true);
      if (answer) answer.closed = true;
      finish(err);
    });
    socket.write(request);
  });
}

// The answer in `data` when it is complete, else null. `ended` says the
// connection has closed, which ends a body of no declared length.
function parseAnswer(data, method, ended) {
  const headEnd = data.indexOf('\r\n\r\n');
  if (headEnd < 0) return null;
  const lines = data.subarray(0, headEnd).toString('latin1').split('\r\n');
  const statusLine = lines[0].match(/^HTTP\/1\.[01] (\d{3}) /);
  if (!statusLine) throw new Error(`malformed status line: ${JSON.stringify(lines[0])}`);
  const status = Number(statusLine[1]);
  const headers = new Map();
  for (const line of lines.slice(1)) {
    const colon = line.indexOf(':');
    const name = line.slice(0, colon).toLowerCase();
    if (!headers.has(name)) headers.set(name, []);
    headers.get(name).push(line.slice(colon + 1).trim());
  }
  const rest = data.subarray(headEnd + 4);
  const answer = (body) => ({ status, headers, body, closed: false });
  if (method === 'HEAD' || status === 204 || status === 304 || status < 200) return answer(Buffer.alloc(0));
  if (headers.has('content-length')) {
    const length = Number(headers.get('content-length')[0]);
    return rest.length >= length ? answer(rest.subarray(0, length)) : null;
  }
  if ((headers.get('transfer-encoding') ?? []).join(',').toLowerCase() === 'chunked') {
    const body = [];
    let at = 0;
    for (;;) {
      const lineEnd = rest.indexOf('\r\n', at);
      if (lineEnd < 0) return null;
      const size = parseInt(rest.subarray(at, lineEnd).toString('latin1'), 16);
      if (size === 0) return rest.indexOf('\r\n', lineEnd + 2) >= 0 ? answer(Buffer.concat(body)) : null;
      if (rest.length < lineEnd + 2 + size + 2) return null;
      body.push(rest.subarray(lineEnd + 2, lineEnd + 2 + size));
      at = lineEnd + 2 + size + 2;
    }
  }
  return ended ? answer(rest) : null;
}

function accepts(port) {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port });
    s.on('connect', () => { s.destroy(); resolve(true); });
    s.on('error', () => resolve(false));
  });
}

// The service binary (it listens on :8080) running in a fresh copy of the
// demo site, `files` ({ 'static/x.html': '/path/of/source' }) copied in.
// Resolves once it accepts connections; stop() ends it and removes the
// copy. Refuses to start when something else holds the port already, so a
// test never talks to another test's server.
export async function startService(binary, siteDir, files = {}) {
  if (await accepts(8080)) throw new Error('port 8080 is taken by another process');
  const work = mkdtempSync(join(tmpdir(), 'bandstand-site-'));
  cpSync(siteDir, work, { recursive: true });
  for (const [to, from] of Object.entries(files)) cpSync(from, join(work, to));
  const child = spawn(binary, [], { cwd: work, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  let exited = false;
  const exit = new Promise((resolve) => child.on('exit', () => { exited = true; resolve(); }));
  const stop = async () => {
    if (!exited) child.kill('SIGTERM');
    await exit;
    rmSync(work, { recursive: true, force: true });
  };
  const deadline = Date.now() + 10000;
  while (!(await accepts(8080))) {
    if (exited || Date.now() > deadline) {
      await stop();
      throw new Error(`the service did not start listening on :8080:\n${log}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return { stop, exited: () => exited, log: () => log };
}

// ---- Results ----

// Collects named checks and prints the closing line "N passed, N failed".
export class Results {
  constructor() {
    this.passed = 0;
    this.failed = 0;
  }
  // `problems` is a list of strings; the check passes when it is empty.
  record(name, problems) {
    if (problems.length === 0) {
      this.passed++;
      console.log(`ok   ${name}`);
    } else {
      this.failed++;
      console.log(`FAIL ${name}`);
      for (const p of problems) console.log(`       ${p}`);
    }
  }
  finish() {
    console.log(`${this.passed} passed, ${this.failed} failed`);
    process.exitCode = this.failed === 0 ? 0 : 1;
  }
}
