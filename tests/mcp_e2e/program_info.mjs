// get_program_info through the official MCP TypeScript SDK client, with no service running: the
// PE fixtures' details, the path checks and a missing file.
// Usage: node program_info.mjs BIN_DIR FIXTURES_DIR
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [bin, fixtures] = process.argv.slice(2);
const work = mkdtempSync(join(tmpdir(), 'kesp-mcp-program-'));
const drives = join(work, 'drives');
mkdirSync(join(drives, 'C', 'Tools'), { recursive: true });
mkdirSync(join(work, 'pipes'));
for (const f of ['tool.exe', 'gui.exe', 'lib.dll']) copyFileSync(join(fixtures, f), join(drives, 'C', 'Tools', f));
// An empty pipe folder: nothing answers on any pipe.
const env = { ...process.env, KESP_PIPE_DIR: join(work, 'pipes'), KESP_DRIVES: drives };

let passed = 0;
let failed = 0;
function check(name, ok, extra) {
  if (ok) {
    passed++;
  } else {
    failed++;
    console.log(`FAIL: ${name}${extra === undefined ? '' : ': ' + JSON.stringify(extra)}`);
  }
}
const sha256 = (f) => createHash('sha256').update(readFileSync(f)).digest('hex');

async function main() {
  const transport = new StdioClientTransport({
    command: join(bin, 'kesp-mcp'), args: ['--pipe', 'nothing-here'], env, stderr: 'inherit',
  });
  const client = new Client({ name: 'kesp-program-e2e', version: '1.0.0' });
  await client.connect(transport);
  const call = async (args) => client.callTool({ name: 'get_program_info', arguments: args });

  const { tools } = await client.listTools();
  const tool = tools.find((t) => t.name === 'get_program_info');
  check('listed as read-only', JSON.stringify(tool?.annotations) === '{"readOnlyHint":true}', tool);
  check('schema', JSON.stringify(tool?.inputSchema) === JSON.stringify({
    type: 'object',
    properties: { path: { type: 'string', description: 'Absolute path of the program file.' } },
    required: ['path'],
    additionalProperties: false,
    $schema: 'https://json-schema.org/draft/2020-12/schema',
  }), tool?.inputSchema);

  const status = await client.callTool({ name: 'status', arguments: {} });
  check('no service is running', status.isError && status.structuredContent?.code === 'E_UNAVAILABLE',
    status.structuredContent);

  const cases = [
    ['C:\\Tools\\tool.exe', 'tool.exe', { machine: 'x64', subsystem: 'console', dll: false }, true],
    ['c:/Tools/gui.exe', 'gui.exe', { machine: 'x64', subsystem: 'gui', dll: false }, false],
    ['\\\\?\\C:\\Tools\\lib.dll', 'lib.dll', { machine: 'x64', subsystem: 'console', dll: true }, true],
    [join(drives, 'C', 'Tools', 'tool.exe'), 'tool.exe', { machine: 'x64', subsystem: 'console', dll: false }, true],
  ];
  for (const [path, file, pe, stamped] of cases) {
    const r = await call({ path });
    const d = r.structuredContent;
    check(`${path}: success`, r.isError === false, r);
    check(`${path}: text equals structured content`,
      JSON.stringify(JSON.parse(r.content?.[0]?.text ?? 'null')) === JSON.stringify(d), r.content);
    check(`${path}: keys in order`, JSON.stringify(Object.keys(d ?? {})) === JSON.stringify(
      ['path', 'exists', 'size', ...('created' in (d ?? {}) ? ['created'] : []), 'modified', 'pe',
        'signature', 'sha256']), d);
    check(`${path}: path as sent`, d?.path === path, d);
    check(`${path}: exists, no error`, d?.exists === true && !('error' in d), d);
    const { link_time: linkTime, ...facts } = d?.pe ?? {};
    check(`${path}: PE facts`, JSON.stringify(facts) === JSON.stringify(pe), d?.pe);
    check(`${path}: link time ${stamped ? 'present' : 'absent'}`,
      stamped ? /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/.test(linkTime ?? '') : linkTime === undefined, d?.pe);
    check(`${path}: unsigned`, JSON.stringify(d?.signature) === '{"status":"none"}', d?.signature);
    const local = join(drives, 'C', 'Tools', file);
    check(`${path}: sha256`, d?.sha256 === sha256(local), d?.sha256);
    check(`${path}: size`, d?.size === readFileSync(local).length, d?.size);
  }
  const again = await call({ path: 'C:\\Tools\\tool.exe' });
  const first = await call({ path: 'C:\\Tools\\tool.exe' });
  check('two calls give equal results', JSON.stringify(again) === JSON.stringify(first));

  for (const path of ['t.exe', 'C:t.exe', '\\t.exe', ' C:\\t.exe', '']) {
    const r = await call({ path });
    check(`${JSON.stringify(path)} is not absolute`, r.isError === true &&
      JSON.stringify(r.structuredContent) === JSON.stringify({
        code: 'E_INVALID_ARGUMENT', message: 'path must be absolute', details: { field: 'path' },
      }), r);
  }
  for (const path of ['\\\\server\\share\\t.exe', '\\\\?\\UNC\\server\\share\\t.exe',
    '\\\\.\\pipe\\kesp', '\\\\?\\GLOBALROOT\\Device\\Null']) {
    const r = await call({ path });
    check(`${JSON.stringify(path)} is not local`, r.isError === true &&
      JSON.stringify(r.structuredContent) === JSON.stringify({
        code: 'E_INVALID_ARGUMENT', message: 'path must be a local file path',
        details: { field: 'path' },
      }), r);
  }
  const missing = await call({ path: 'C:\\Tools\\missing.exe' });
  check('missing file', missing.isError === false && JSON.stringify(missing.structuredContent) ===
    JSON.stringify({ path: 'C:\\Tools\\missing.exe', exists: false, signature: { status: 'none' } }),
  missing);
  const noPath = await call({});
  check('missing path argument', noPath.isError === true &&
    noPath.structuredContent?.code === 'E_INVALID_ARGUMENT' &&
    noPath.structuredContent?.details?.field === 'path' &&
    noPath.structuredContent?.message === "missing argument 'path': expected a string", noPath);
  await client.close();
}

try {
  await main();
} catch (e) {
  check('no exception', false, String(e?.stack ?? e));
} finally {
  rmSync(work, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
