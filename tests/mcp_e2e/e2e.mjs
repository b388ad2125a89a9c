// kesp-mcp driven by the official MCP TypeScript SDK client, against kesp-service on the memory
// backend. Usage: node e2e.mjs BIN_DIR
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createConnection } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import Ajv2020 from 'ajv/dist/2020.js';

const bin = process.argv[2];
const work = mkdtempSync(join(tmpdir(), 'kesp-mcp-e2e-'));
const pipeDir = join(work, 'pipes');
const pipe = `mcp-e2e-${process.pid}`;
const env = { ...process.env, KESP_PIPE_DIR: pipeDir, NO_COLOR: '1' };
delete env.KESP_DRIVES;  // no drive exists, so every program is missing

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

const dataDir = join(work, 'data');
let service;
function startService() {
  service = spawn(join(bin, 'kesp-service'),
    ['run', '--console', '--backend', 'memory', '--data-dir', dataDir, '--pipe', pipe],
    { env, stdio: ['ignore', 'inherit', 'inherit'] });
}
async function waitForSocket() {
  for (let i = 0; i < 200 && !existsSync(join(pipeDir, pipe)); i++) {
    await new Promise((r) => setTimeout(r, 50));
  }
  return existsSync(join(pipeDir, pipe));
}
async function stopService() {
  const exited = new Promise((r) => { service.once('exit', r); setTimeout(r, 5000); });
  service.kill('SIGINT');
  await exited;
}
// The MCP access level lives in the stored settings; the service reads it at start-up.
async function setAccess(level) {
  await stopService();
  const statePath = join(dataDir, 'state.json');
  const state = JSON.parse(readFileSync(statePath, 'utf8'));
  state.settings.mcp_enabled = level !== 'off';
  state.settings.mcp_write_enabled = level === 'write';
  writeFileSync(statePath, JSON.stringify(state, null, 2));
  startService();
  check(`service restarted with MCP access ${level}`, await waitForSocket());
}
startService();

// Requests as raw JSON lines over the service's socket; one reply line each.
function rawCalls(requests) {
  return new Promise((resolve) => {
    const sock = createConnection(join(pipeDir, pipe));
    let buffer = '';
    const replies = [];
    sock.on('data', (d) => {
      buffer += d;
      for (let nl = buffer.indexOf('\n'); nl >= 0; nl = buffer.indexOf('\n')) {
        replies.push(JSON.parse(buffer.slice(0, nl)));
        buffer = buffer.slice(nl + 1);
        if (replies.length === requests.length) {
          sock.end();
          resolve(replies);
        }
      }
    });
    sock.on('error', () => resolve(replies));
    sock.on('connect', () => {
      requests.forEach((r, i) => sock.write(JSON.stringify({ jsonrpc: '2.0', id: i + 1, ...r }) + '\n'));
    });
  });
}

async function main() {
  check('service socket appears', await waitForSocket());
  await setAccess('write');

  const transport = new StdioClientTransport({
    command: join(bin, 'kesp-mcp'), args: ['--pipe', pipe], env, stderr: 'inherit',
  });
  const client = new Client({ name: 'kesp-e2e', version: '1.0.0' });
  await client.connect(transport);
  check('server info', client.getServerVersion()?.name === 'kesp', client.getServerVersion());
  check('instructions', (client.getInstructions() ?? '').startsWith('kesp manages'));

  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  check('tools sorted by name', JSON.stringify(names) === JSON.stringify([...names].sort()), names);
  check('rule tools listed', ['list_rules', 'create_rule', 'update_rule', 'delete_rule',
    'create_wildcard', 'preview_wildcard'].every((n) => names.includes(n)), names);
  const ajv = new Ajv2020({ strict: true, allErrors: true });
  for (const f of ['uint', 'uint32', 'uint64', 'int32']) ajv.addFormat(f, true);
  for (const t of tools) {
    const valid = ajv.validateSchema(t.inputSchema);
    check(`schema of ${t.name} is valid 2020-12`, valid, ajv.errors);
    try {
      ajv.compile(t.inputSchema);
      check(`schema of ${t.name} compiles`, true);
    } catch (e) {
      check(`schema of ${t.name} compiles`, false, String(e));
    }
  }

  const call = async (name, args) => client.callTool({ name, arguments: args });
  const ok = (name, r) => {
    check(`${name} succeeds`, r.isError === false, r.structuredContent ?? r.content);
    check(`${name} text equals structured content`,
      r.isError !== false || JSON.stringify(JSON.parse(r.content[0].text)) ===
        JSON.stringify(r.structuredContent));
    return r.structuredContent;
  };

  const before = ok('list_rules', await call('list_rules', { limit: 5 }));
  check('list_rules gives total and items', before && 'items' in before && 'total' in before, before);
  const created = ok('create_rule', await call('create_rule', {
    spec: { name: 'e2e rule', direction: 'out', action: 'block', protocol: 'tcp',
      remote_ports: '443' },
    reason: '  end-to-end test  ',
  }));
  const id = created?.id ?? created?.rule?.id;
  check('create_rule gives an id', typeof id === 'string', created);
  const got = ok('get_rule', await call('get_rule', { id }));
  ok('update_rule', await call('update_rule', {
    id, patch: { enabled: false }, expected_revision: got?.revision, reason: 'e2e update',
  }));
  const bad = await call('update_rule', { id, patch: {}, reason: '   ' });
  check('blank reason refused', bad.isError && bad.structuredContent?.code === 'E_INVALID_ARGUMENT',
    bad.structuredContent);
  const wrong = await call('get_rule', {});
  check('missing id is a deserialize failure',
    wrong.isError && wrong.content[0].text === 'failed to deserialize parameters: missing field `id`',
    wrong.content);
  const missing = await call('get_rule', { id: '00000000-0000-4000-8000-000000000000' });
  check('unknown rule is E_NOT_FOUND', missing.structuredContent?.code === 'E_NOT_FOUND',
    missing.structuredContent);
  ok('delete_rule', await call('delete_rule', { id, reason: 'e2e cleanup' }));
  // Orphans: no KESP_DRIVES here, so no drive exists and a rule's program is always missing.
  const orphan = ok('create_rule', await call('create_rule', {
    spec: { name: 'e2e orphan', direction: 'out', action: 'block', program: 'C:\\Gone\\app.exe' },
    reason: 'e2e orphan',
  }));
  const orphans = ok('list_orphaned_rules', await call('list_orphaned_rules', {}));
  check('list_orphaned_rules lists the rule of a missing program',
    orphans?.items?.length === 1 && orphans.items[0].id === orphan?.id, orphans);
  const cleaned = ok('cleanup_orphaned_rules',
    await call('cleanup_orphaned_rules', { reason: 'e2e orphans' }));
  check('cleanup_orphaned_rules removes it', cleaned?.removed === 1, cleaned);
  const again = ok('cleanup_orphaned_rules', await call('cleanup_orphaned_rules', { reason: 'again' }));
  check('a second cleanup removes nothing', again?.removed === 0, again);
  ok('list_wildcards', await call('list_wildcards', {}));
  const preview = await call('preview_wildcard', { pattern: 'C:\\Tools\\**\\*.exe', limit: 5 });
  check('preview_wildcard answers', preview.isError === false ||
    !['E_UNAVAILABLE', 'E_INTERNAL'].includes(preview.structuredContent?.code),
    preview.structuredContent);
  const wc = await call('create_wildcard', {
    spec: { name: 'e2e-wild', pattern: 'C:\\Tools\\e2e\\**\\*.exe' }, reason: 'e2e wildcard',
  });
  check('create_wildcard answers', wc.isError === false ||
    !['E_UNAVAILABLE', 'E_INTERNAL'].includes(wc.structuredContent?.code), wc.structuredContent);
  if (wc.isError === false) {
    ok('update_wildcard', await call('update_wildcard', {
      id: 'e2e-wild', patch: { priority: 3 }, reason: 'e2e wildcard update' }));
    ok('delete_wildcard', await call('delete_wildcard', { id: 'e2e-wild', reason: 'e2e cleanup' }));
  }

  // The firewall profile: switch, a time limit in minutes, a refusal and the release.
  check('profile tools listed',
    ['get_profile', 'set_profile', 'release_profile'].every((n) => names.includes(n)), names);
  const unmanaged = ok('get_profile', await call('get_profile', {}));
  check('profile starts unmanaged', unmanaged?.profile === null && unmanaged?.snapshot === null &&
    Array.isArray(unmanaged?.policies) && unmanaged.policies.length === 3, unmanaged);
  const medium = ok('set_profile medium', await call('set_profile',
    { profile: 'medium', reason: 'e2e profile' }));
  check('set_profile medium applies and saves the original state',
    medium?.profile === 'medium' && medium?.applied === true && medium?.snapshot !== null &&
      !('returns' in medium), medium);
  const high = ok('set_profile high for 30 minutes', await call('set_profile',
    { profile: 'high', minutes: 30, reason: 'e2e time limit' }));
  check('the view has returns', high?.profile === 'high' && high?.returns?.to === 'medium' &&
    typeof high?.returns?.at === 'string', high);
  const zero = await call('set_profile', { profile: 'low', minutes: 0, reason: 'e2e refusal' });
  check('minutes 0 refused by the service', zero.isError &&
    zero.structuredContent?.code === 'E_INVALID_ARGUMENT' &&
    zero.structuredContent?.message === 'must be 1 to 1440', zero.structuredContent);
  const released = ok('release_profile', await call('release_profile', { reason: 'e2e release' }));
  check('release_profile gives the firewall back', released?.profile === null &&
    released?.snapshot === null && !('returns' in released) &&
    released?.policies?.every((p) => p.default_outbound_action === 'allow'), released);
  const releasedAgain = await call('release_profile', { reason: 'e2e release again' });
  check('a second release is E_NOT_MANAGED',
    releasedAgain.isError && releasedAgain.structuredContent?.code === 'E_NOT_MANAGED', releasedAgain.structuredContent);

  // The rule guard: an agent reads the reviews, and the service refuses it a decision even over
  // a connection of its own (no tool decides).
  const reviews = ok('list_rule_reviews', await call('list_rule_reviews', {}));
  check('list_rule_reviews gives the guard view',
    JSON.stringify(Object.keys(reviews ?? {})) ===
      JSON.stringify(['enabled', 'accepted', 'trusted_groups', 'pending', 'disabled']), reviews);
  check('no tool decides reviews or changes the guard',
    !names.some((n) => /(^|_)(guard|reviews?)(_|$)/.test(n) && n !== 'list_rule_reviews'), names);
  const refused = await rawCalls([
    { method: 'hello', params: { protocol_version: 1, client_kind: 'mcp', client_name: 'agent' } },
    { method: 'guard.decide', params: { all: true, decision: 'accept' } },
  ]);
  check('guard.decide is refused to an MCP client',
    refused[1]?.error?.data?.code === 'E_ADMIN_REQUIRED' &&
      refused[1].error.message ===
        "'guard.decide' must be done by a human (kesp CLI or kesp-ui), not by an agent", refused);

  await setAccess('read');
  // The cached connection died with the old service: a read reconnects (reads are retried).
  ok('list_rules after the restart', await call('list_rules', {}));
  const ro = await call('create_rule', {
    spec: { name: 'e2e ro', direction: 'in', action: 'allow' }, reason: 'should be refused',
  });
  check('read access refuses writes with E_READ_ONLY and its hint',
    ro.isError && ro.structuredContent?.code === 'E_READ_ONLY' &&
      ro.structuredContent?.details?.hint === 'kesp mcp write on', ro.structuredContent);
  ok('reads still work with read access', await call('list_rules', {}));

  await setAccess('off');
  for (const name of ['list_rules', 'list_wildcards']) {
    const off = await call(name, {});
    check(`${name} refused with E_MCP_OFF`, off.isError && off.structuredContent?.code === 'E_MCP_OFF',
      off.structuredContent);
  }
  await client.close();
}

try {
  await main();
} catch (e) {
  check('no exception', false, String(e?.stack ?? e));
} finally {
  service.kill('SIGTERM');
  await new Promise((r) => { service.once('exit', r); setTimeout(r, 5000); });
  rmSync(work, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
