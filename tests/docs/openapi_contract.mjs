// The API document against the running service:
//   node openapi_contract.mjs BINARY SITE_DIR DOCS_DIR [PROJECT_VERSION]
//
// Starts the real binary on port 8080 in a fresh copy of the demo site and
// sends it the table of requests below. Each answer must be one the
// document describes for that path and method:
//   - the operation exists and lists the status (there are no `default`
//     responses to fall back on);
//   - with documented content, Content-Type is one of its media types,
//     exactly, and the body (one JSON value and a line feed) validates
//     against its schema; without, there is neither a body nor a
//     Content-Type;
//   - every required header is there, every documented header's value
//     validates against its schema, and no header a caller acts on
//     (cross-origin, Location, Allow, Connection) is sent undocumented;
// and what the table expects of it (status, error message, records).
// Every operation of the document, and every status it documents, must
// have been seen. The project's version, when the build defines one, must
// be the document's.
import { resolve } from 'node:path';
import { Results, docsRequire, exchange, loadDocument, startService } from './support.mjs';

const [binary, siteDir, docsDir, projectVersion = ''] = process.argv.slice(2).map((a, i) => (i < 3 ? resolve(a) : a));
if (!binary || !siteDir || !docsDir) {
  console.error('usage: node openapi_contract.mjs BINARY SITE_DIR DOCS_DIR [PROJECT_VERSION]');
  process.exit(2);
}
const PORT = 8080;
const MIB = 1024 * 1024;

// ---- The table ----

const ids = (...want) => (json) => {
  const got = json.map((a) => a.id);
  return JSON.stringify(got) === JSON.stringify(want) ? null : `ids ${JSON.stringify(got)}, expected ${JSON.stringify(want)}`;
};
const fields = (want) => (json) => {
  const wrong = Object.entries(want).filter(([k, v]) => JSON.stringify(json[k]) !== JSON.stringify(v));
  return wrong.length === 0 ? null : wrong.map(([k, v]) => `${k} is ${JSON.stringify(json[k])}, expected ${JSON.stringify(v)}`).join('; ');
};
const index = fields({ artists: '/api/artists', base: '/api' });
const big = (n) => `{"name":"${'a'.repeat(n - 11)}"}`; // a valid object of n bytes

// In order: later rows see what earlier ones changed. The catalogue starts
// with records 1 and 2; the oversized bodies come last, so that a service
// without the limit (which stores them) changes no row before them.
// Row: [method, target, { body, chunked, as, status, error, json }]; `as`
// names the documented method whose answers a method the document cannot
// list (TRACE, a name of one's own) must give.
const table = [
  // the index answers every method alike
  ['GET', '/api', { status: 200, json: index }],
  ['HEAD', '/api', { status: 200 }],
  ['OPTIONS', '/api', { status: 200, json: index }],
  ['POST', '/api', { body: '{"name":"ignored"}', status: 200, json: index }],
  ['PUT', '/api', { body: 'not json', status: 200, json: index }],
  ['DELETE', '/api', { status: 200, json: index }],
  ['PATCH', '/api', { status: 200, json: index }],
  ['TRACE', '/api', { as: 'PATCH', status: 200, json: index }],
  ['FOO', '/api', { as: 'PATCH', status: 200, json: index }],

  // listing and the name filter
  ['GET', '/api/artists', { status: 200, json: ids(1, 2) }],
  ['GET', '/api/artists?name=QUEEN', { status: 200, json: ids(1) }],
  ['GET', '/api/artists?name=ink', { status: 200, json: ids(2) }],
  ['GET', '/api/artists?name=N', { status: 200, json: ids(1, 2) }],
  ['GET', '/api/artists?name=zzz', { status: 200, json: ids() }],
  ['GET', '/api/artists?name=linkin+park', { status: 200, json: ids(2) }],
  ['GET', '/api/artists?name=linkin%20park', { status: 200, json: ids(2) }],
  ['GET', '/api/artists?name=queen&name=zzz', { status: 200, json: ids(1) }],
  ['GET', '/api/artists?name=', { status: 200, json: ids(1, 2) }],
  ['GET', '/api/artists?Name=queen', { status: 200, json: ids(1, 2) }],
  ['GET', '/api/artists?name=que;en', { status: 200, json: ids(1, 2) }],
  ['GET', '/api/artists?name=%zz', { status: 200, json: ids(1, 2) }],

  // creation, and each kind of body that is refused
  ['POST', '/api/artists', {
    body: '{"name":"Daft Punk","members":["Thomas Bangalter","Guy-Manuel de Homem-Christo"],"creationDate":1993,"firstAlbum":"Homework","locations":"Paris, France","concertDates":"1997-05-21","relations":"house"}',
    status: 201, json: fields({ id: 3, name: 'Daft Punk', members: ['Thomas Bangalter', 'Guy-Manuel de Homem-Christo'], creationDate: 1993 }),
  }],
  ['POST', '/api/artists', {
    body: '{"NAME":"A & B <x>","Members":[],"genre":{"deep":[1,2]},"id":99,"creationdate":-5} trailing text',
    status: 201, json: fields({ id: 4, name: 'A & B <x>', members: [], creationDate: -5, image: '' }),
  }],
  ['POST', '/api/artists', { body: 'null', status: 201, json: fields({ id: 5, name: '', members: null, creationDate: 0 }) }],
  ['POST', '/api/artists', { body: '{"members":["a",null]}', status: 201, json: fields({ id: 6, members: ['a', ''] }) }],
  ['POST', '/api/artists', { body: '', status: 400, error: 'invalid json' }],
  ['POST', '/api/artists', { body: '{', status: 400, error: 'invalid json' }],
  ['POST', '/api/artists', { body: 'not json', status: 400, error: 'invalid json' }],
  ['POST', '/api/artists', { body: '[]', status: 400, error: 'invalid json' }],
  ['POST', '/api/artists', { body: '"Queen"', status: 400, error: 'invalid json' }],
  ['POST', '/api/artists', { body: '42', status: 400, error: 'invalid json' }],
  ['POST', '/api/artists', { body: 'true', status: 400, error: 'invalid json' }],
  ['POST', '/api/artists', { body: '\u{feff}{}', status: 400, error: 'invalid json' }],
  ['POST', '/api/artists', { body: '{"name":"x",}', status: 400, error: 'invalid json' }],
  ['POST', '/api/artists', { body: '{"name":5}', status: 400, error: 'invalid json' }],
  ['POST', '/api/artists', { body: '{"members":"a"}', status: 400, error: 'invalid json' }],
  ['POST', '/api/artists', { body: '{"members":[1]}', status: 400, error: 'invalid json' }],
  ['POST', '/api/artists', { body: '{"creationDate":1.0}', status: 400, error: 'invalid json' }],
  ['POST', '/api/artists', { body: '{"creationDate":"1996"}', status: 400, error: 'invalid json' }],
  ['POST', '/api/artists', { body: '{"id":9223372036854775808}', status: 400, error: 'invalid json' }],
  // a failed creation used up no id
  ['POST', '/api/artists', { body: '{}', status: 201, json: fields({ id: 7 }) }],

  // preflight, on the collection and on any item path
  ['OPTIONS', '/api/artists', { status: 204 }],
  ['OPTIONS', '/api/artists/1', { status: 204 }],
  ['OPTIONS', '/api/artists/not-an-id', { status: 204 }],

  // methods the collection refuses
  ['PUT', '/api/artists', { body: '{}', status: 405, error: 'method not allowed' }],
  ['DELETE', '/api/artists', { status: 405, error: 'method not allowed' }],
  ['HEAD', '/api/artists', { status: 405 }],
  ['PATCH', '/api/artists', { body: '{}', status: 405, error: 'method not allowed' }],
  ['TRACE', '/api/artists', { as: 'PATCH', status: 405, error: 'method not allowed' }],
  ['get', '/api/artists', { as: 'PATCH', status: 405, error: 'method not allowed' }],

  // reading one record; the forms an id may take
  ['GET', '/api/artists/1', { status: 200, json: fields({ id: 1, name: 'Queen' }) }],
  ['GET', '/api/artists/002', { status: 200, json: fields({ id: 2 }) }],
  ['GET', '/api/artists/+2', { status: 200, json: fields({ id: 2 }) }],
  ['GET', '/api/artists/%31', { status: 200, json: fields({ id: 1 }) }],
  ['GET', '/api/artists/99', { status: 404, error: 'not found' }],
  ['GET', '/api/artists/-1', { status: 404, error: 'not found' }],
  ['GET', '/api/artists/', { status: 400, error: 'invalid id' }],
  ['GET', '/api/artists/abc', { status: 400, error: 'invalid id' }],
  ['GET', '/api/artists/1/', { status: 400, error: 'invalid id' }],
  ['GET', '/api/artists/1/extra', { status: 400, error: 'invalid id' }],
  ['GET', '/api/artists/%2F1', { status: 400, error: 'invalid id' }],
  ['GET', '/api/artists/1%20', { status: 400, error: 'invalid id' }],
  ['GET', '/api/artists/9223372036854775808', { status: 400, error: 'invalid id' }],

  // replacing: whole, keeping id and place; checks in order id, body, lookup
  ['PUT', '/api/artists/2', { body: '{"name":"Linkin Park","id":5}', status: 200,
    json: fields({ id: 2, name: 'Linkin Park', members: null, creationDate: 0, firstAlbum: '' }) }],
  ['PUT', '/api/artists/abc', { body: 'not json', status: 400, error: 'invalid id' }],
  ['PUT', '/api/artists/99', { body: 'not json', status: 400, error: 'invalid json' }],
  ['PUT', '/api/artists/1', { body: '[]', status: 400, error: 'invalid json' }],
  ['PUT', '/api/artists/99', { body: '{}', status: 404, error: 'not found' }],

  // deleting
  ['DELETE', '/api/artists/3', { status: 204 }],
  ['DELETE', '/api/artists/3', { status: 404, error: 'not found' }],
  ['DELETE', '/api/artists/x', { status: 400, error: 'invalid id' }],
  ['GET', '/api/artists', { status: 200, json: ids(1, 2, 4, 5, 6, 7) }],

  // methods an item refuses, after the id
  ['POST', '/api/artists/1', { body: '{}', status: 405, error: 'method not allowed' }],
  ['POST', '/api/artists/abc', { body: '{}', status: 400, error: 'invalid id' }],
  ['HEAD', '/api/artists/1', { status: 405 }],
  ['HEAD', '/api/artists/abc', { status: 400 }],
  ['PATCH', '/api/artists/1', { body: '{}', status: 405, error: 'method not allowed' }],
  ['PATCH', '/api/artists/abc', { status: 400, error: 'invalid id' }],
  ['TRACE', '/api/artists/1', { as: 'PATCH', status: 405, error: 'method not allowed' }],
  ['TRACE', '/api/artists/abc', { as: 'PATCH', status: 400, error: 'invalid id' }],
  ['FOO', '/api/artists/1', { as: 'PATCH', status: 405, error: 'method not allowed' }],

  // the body limit: 1 MiB is read, one byte more is refused
  ['POST', '/api/artists', { body: big(MIB), status: 201, json: fields({ id: 8 }) }],
  ['POST', '/api/artists', { body: big(MIB + 1), status: 413, error: 'request body too large' }],
  ['POST', '/api/artists', { body: big(MIB + 1), chunked: true, status: 413, error: 'request body too large' }],
  ['PUT', '/api/artists/1', { body: big(MIB + 1), status: 413, error: 'request body too large' }],
];

// ---- Requests ----

function requestBytes(method, target, { body, chunked }) {
  const head = [`${method} ${target} HTTP/1.1`, `Host: 127.0.0.1:${PORT}`];
  if (body === undefined) return Buffer.from(`${head.join('\r\n')}\r\n\r\n`);
  const payload = Buffer.from(body);
  head.push('Content-Type: application/json');
  if (!chunked) {
    head.push(`Content-Length: ${payload.length}`);
    return Buffer.concat([Buffer.from(`${head.join('\r\n')}\r\n\r\n`), payload]);
  }
  // two chunks, so that no single chunk size gives the total away
  head.push('Transfer-Encoding: chunked');
  const half = Math.floor(payload.length / 2);
  const chunk = (b) => Buffer.concat([Buffer.from(`${b.length.toString(16)}\r\n`), b, Buffer.from('\r\n')]);
  return Buffer.concat([Buffer.from(`${head.join('\r\n')}\r\n\r\n`), chunk(payload.subarray(0, half)),
    chunk(payload.subarray(half)), Buffer.from('0\r\n\r\n')]);
}

// ---- Checking an answer against the document ----

// The document's path template that `target` falls under: its segments
// equal the target's, a {parameter} standing for the rest of the path (an
// item's id is everything after /api/artists/, slashes included).
function templateFor(doc, target) {
  const path = target.split('?')[0];
  for (const template of Object.keys(doc.paths)) {
    const pattern = template.replace(/[.*+?^$()|[\]\\]/g, '\\$&').replace(/\{[^}]+\}/g, '.*');
    if (new RegExp(`^${pattern}$`).test(path)) return template;
  }
  return null;
}

// Header names whose presence a caller acts on: each must be documented
// for the answer it comes with.
const WATCHED = /^(access-control-.*|location|allow|connection)$/;

function checkAgainstDocument(doc, validator, method, template, answer) {
  const problems = [];
  const operation = doc.paths[template]?.[method.toLowerCase()];
  if (!operation) return [`the document has no operation ${method} ${template}`];
  const response = operation.responses[String(answer.status)];
  if (!response) return [`status ${answer.status} is not documented for ${method} ${template}`];

  const contentType = answer.headers.get('content-type')?.[0];
  if (response.content) {
    const mediaType = response.content[contentType];
    if (!mediaType) {
      problems.push(`Content-Type ${JSON.stringify(contentType)}, documented: ${Object.keys(response.content).join(', ')}`);
    } else if (method === 'HEAD') {
      if (answer.body.length !== 0) problems.push('HEAD answer with a body');
    } else {
      problems.push(...validator.body(mediaType.schema, answer.body));
    }
  } else {
    if (contentType !== undefined) problems.push(`undocumented Content-Type ${JSON.stringify(contentType)}`);
    if (answer.body.length !== 0) problems.push(`undocumented body of ${answer.body.length} bytes`);
  }

  const documented = new Map(Object.entries(response.headers ?? {}).map(([n, h]) => [n.toLowerCase(), h]));
  for (const [name, header] of documented) {
    const values = answer.headers.get(name);
    if (!values) {
      if (header.required) problems.push(`required header ${name} is missing`);
      continue;
    }
    if (values.length !== 1) problems.push(`header ${name} sent ${values.length} times`);
    problems.push(...validator.value(header.schema, values[0]).map((p) => `header ${name}: ${p}`));
  }
  for (const name of answer.headers.keys()) {
    if (WATCHED.test(name) && !documented.has(name)) problems.push(`undocumented header ${name}: ${answer.headers.get(name)}`);
  }
  return problems;
}

function makeValidator(require) {
  const Ajv2020 = require('ajv/dist/2020').default;
  const addFormats = require('ajv-formats').default;
  const ajv = new Ajv2020({ strict: true, allowUnionTypes: true, allErrors: true });
  addFormats(ajv);
  // OpenAPI's integer formats, as ranges (JSON numbers past 2^53 are
  // compared as doubles, which is as exact as the parsed value).
  ajv.addFormat('int64', { type: 'number', validate: (n) => Number.isInteger(n) && n >= -(2 ** 63) && n <= 2 ** 63 - 1 });
  ajv.addFormat('int32', { type: 'number', validate: (n) => Number.isInteger(n) && n >= -(2 ** 31) && n < 2 ** 31 });
  const compiled = new Map();
  const validate = (schema, value) => {
    if (!compiled.has(schema)) compiled.set(schema, ajv.compile(schema));
    const fn = compiled.get(schema);
    return fn(value) ? [] : fn.errors.map((e) => `${e.instancePath || '(value)'} ${e.message}`);
  };
  return {
    value: validate,
    body(schema, bytes) {
      const text = bytes.toString('utf8');
      if (!text.endsWith('\n') || text.slice(0, -1).includes('\n')) return [`body is not one line ending in a line feed: ${JSON.stringify(text.slice(0, 80))}`];
      let json;
      try {
        json = JSON.parse(text);
      } catch (e) {
        return [`body is not JSON: ${e.message}`];
      }
      return validate(schema, json).map((p) => `body ${p}`);
    },
  };
}

function checkExpectations(row, answer) {
  const [, , want] = row;
  if (answer.status !== want.status) return [`status ${answer.status}, expected ${want.status}`];
  if (!want.error && !want.json) return [];
  let json;
  try {
    json = JSON.parse(answer.body.toString('utf8'));
  } catch {
    return []; // reported by the document check
  }
  if (want.error && json?.error !== want.error) return [`error ${JSON.stringify(json?.error)}, expected ${JSON.stringify(want.error)}`];
  const wrong = want.json?.(json);
  return wrong ? [wrong] : [];
}

// ---- Main ----

async function main() {
  const results = new Results();
  const require = docsRequire(docsDir);
  const doc = loadDocument(docsDir);
  const validator = makeValidator(require);

  results.record(`info.version ${doc.info.version} is the project's version (${projectVersion || 'none set'})`,
    projectVersion && projectVersion !== doc.info.version ? [`the build says ${projectVersion}`] : []);

  const service = await startService(binary, siteDir);
  const seen = new Set(); // "path METHOD status"
  try {
    for (const row of table) {
      const [method, target, want] = row;
      const name = `${method}${want.as ? ` (as ${want.as})` : ''} ${target}${want.body !== undefined ? ` (${want.body.length > 60 ? `${want.body.length} bytes${want.chunked ? ', chunked' : ''}` : JSON.stringify(want.body)})` : ''} -> ${want.status}`;
      let answer;
      try {
        answer = await exchange(PORT, requestBytes(method, target, want), { method });
      } catch (e) {
        results.record(name, [e.message]);
        continue;
      }
      const template = templateFor(doc, target);
      const documented = want.as ?? method;
      if (template && !want.as) seen.add(`${template} ${method} ${answer.status}`);
      const problems = template ? checkAgainstDocument(doc, validator, documented, template, answer) : [`no path of the document matches ${target}`];
      results.record(name, [...problems, ...checkExpectations(row, answer)]);
    }
    if (service.exited()) results.record('the service ran to the end', [`it exited:\n${service.log()}`]);
  } finally {
    await service.stop();
  }

  // every operation, and every status it documents, was exercised
  const missed = [];
  for (const [template, item] of Object.entries(doc.paths)) {
    for (const method of ['get', 'put', 'post', 'delete', 'options', 'head', 'patch', 'trace']) {
      if (!item[method]) continue;
      for (const status of Object.keys(item[method].responses)) {
        const key = `${template} ${method.toUpperCase()} ${status}`;
        if (!seen.has(key)) missed.push(`${key} was documented but no request got it`);
      }
    }
  }
  results.record('every documented operation and status was exercised', missed);
  results.finish();
}

main().catch((e) => {
  console.error(e.stack ?? String(e));
  console.log('0 passed, 1 failed');
  process.exitCode = 1;
});
