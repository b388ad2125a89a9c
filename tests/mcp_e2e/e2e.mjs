// kesp-mcp driven by the official MCP TypeScript SDK client, against kesp-service on the memory
// backend. Usage: node e2e.mjs BIN_DIR
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createConnection, createServer } from 'node:net';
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

// A stand-in service on a pipe of its own that records every request and answers hello with a
// hello result and anything else with {ok, method}: it shows the params a tool sends, whatever
// the real service can do yet.
function startRecorder(name) {
  const seen = [];
  const hello = { server_version: '0.2.0', protocol_version: 1, enabled: true,
    mcp_write_enabled: true, mcp_enabled: true, rule_group: 'kesp', backend: 'memory' };
  const server = createServer((sock) => {
    let buffer = '';
    sock.on('data', (d) => {
      buffer += d;
      for (let nl = buffer.indexOf('\n'); nl >= 0; nl = buffer.indexOf('\n')) {
        const line = buffer.slice(0, nl);
        buffer = buffer.slice(nl + 1);
        const req = JSON.parse(line);
        if (req.method !== 'hello') seen.push({ method: req.method, line });
        const result = req.method === 'hello' ? hello : { ok: true, method: req.method };
        sock.write(JSON.stringify({ jsonrpc: '2.0', id: req.id, result }) + '\n');
      }
    });
    sock.on('error', () => {});
  });
  server.listen(join(pipeDir, name));
  return { seen, close: () => new Promise((r) => server.close(r)) };
}

// Alerts, notifications and their decisions through the tools, with MCP access switched by an
// elevated client of the service (this test runs as root) rather than in the stored settings.
async function notificationsThroughTheTools(call, ok) {
  const cli = { method: 'hello', params: { protocol_version: 1, client_kind: 'cli', client_name: 'e2e' } };
  const raw = async (method, params) => (await rawCalls([cli, { method, params }]))[1];

  // An exception that cannot compile, put in while the service is stopped, raises an alert.
  await stopService();
  const statePath = join(dataDir, 'state.json');
  const state = JSON.parse(readFileSync(statePath, 'utf8'));
  state.settings.notify_exceptions = ['C:\\[x]\\*'];
  writeFileSync(statePath, JSON.stringify(state, null, 2));
  startService();
  check('service restarted with a broken notification exception', await waitForSocket());
  const alerts = ok('list_alerts', await call('list_alerts', {}));
  const broken = alerts?.items?.find((a) => a.message.includes('C:\\[x]\\*'));
  check('list_alerts shows the open alert of the broken exception',
    broken?.state === 'open' && typeof broken?.id === 'string', alerts);
  const neither = await call('ack_alerts', { reason: 'e2e ack' });
  check('ack_alerts without id or all is refused',
    neither.isError && neither.structuredContent?.message === 'either id or all=true is required',
    neither.structuredContent);
  const notAnId = await call('ack_alerts', { id: 'nope', reason: 'e2e ack' });
  check('ack_alerts of a text that is no alert id names the tool that lists them',
    notAnId.isError && notAnId.structuredContent?.code === 'E_INVALID_ARGUMENT' &&
    notAnId.structuredContent?.message ===
      "'nope' is not an alert id (the ids are UUIDs or their first 8 hex digits, as " +
      "'list_alerts' lists them)",
  notAnId.structuredContent);
  const noReason = await call('ack_alerts', { id: 'nope' });
  check('ack_alerts names the id before the missing reason',
    noReason.isError && noReason.structuredContent?.details?.field === 'id', noReason.structuredContent);
  const unknownShort = await call('ack_alerts', { id: '00000000', reason: 'e2e ack' });
  check('ack_alerts of a short id of no alert is not found, as a full one', unknownShort.isError &&
    unknownShort.structuredContent?.code === 'E_NOT_FOUND' &&
    unknownShort.structuredContent?.message === "no alert has an id beginning with '00000000' " +
      "(the full ids are in 'list_alerts')", unknownShort.structuredContent);
  const unknownAlert = '00000000-0000-4000-8000-000000000001';
  const unknown = await call('ack_alerts', { id: unknownAlert, reason: 'e2e ack' });
  check('ack_alerts of an unknown alert is not found', unknown.isError &&
    unknown.structuredContent?.code === 'E_NOT_FOUND' &&
    unknown.structuredContent?.message === `alert '${unknownAlert}' not found`,
  unknown.structuredContent);
  // The short id, as the command line takes it.
  ok('ack_alerts by the short id',
    await call('ack_alerts', { id: broken?.id?.slice(0, 8), reason: 'e2e ack' }));
  const after = ok('list_alerts all', await call('list_alerts', { state: 'all' }));
  check('the alert is acknowledged', after?.items?.find((a) => a.id === broken?.id)?.state ===
    'acknowledged', after);
  const open = ok('list_alerts open', await call('list_alerts', {}));
  check('no open alert of the exception is left',
    !open?.items?.some((a) => a.id === broken?.id), open);

  // Programs blocked under profile medium ask; the agent decides.
  check('profile medium set', (await raw('profile.set', { profile: 'medium' }))?.result !== undefined);
  const programs = ['C:\\Apps\\a.exe', 'C:\\Apps\\b.exe', 'C:\\Apps\\c.exe', 'C:\\Apps\\d.exe',
    'C:\\Apps\\e.exe', 'C:\\Windows\\svchost.exe'];
  for (const [i, program] of programs.entries()) {
    const event = { time: new Date().toISOString(), count: 1, program,
      pid: program.includes('svchost') ? 4711 : null, direction: 'out', protocol: 'tcp',
      remote_address: `203.0.113.${i + 1}`, remote_port: 443 };
    check(`attempt of ${program} queued`,
      (await raw('dev.inject_blocked', { event }))?.result !== undefined);
  }
  let listed;
  for (let i = 0; i < 100; i++) {
    listed = ok('list_notifications', await call('list_notifications', {}));
    if ((listed?.items?.length ?? 0) >= programs.length) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  check('list_notifications holds one notification per program',
    listed?.items?.length === programs.length && listed?.enabled === true, listed);
  const note = (program) => listed?.items?.find((n) => n.program === program);
  check('the service host names its service', JSON.stringify(note(programs[5])?.services) ===
    JSON.stringify(['Dnscache']), note(programs[5]));

  const decide = (program, args) => call('decide_notification',
    { id: note(program)?.id, reason: '  agent decision  ', ...args });
  const byShortId = ok('decide_notification by the short id', await call('decide_notification',
    { id: note(programs[4])?.id?.slice(0, 8), decision: 'ignore', reason: '  agent decision  ' }));
  check('the short id decides its notification', byShortId?.rule === null, byShortId);
  const forGood = ok('decide allow permanent', await decide(programs[0], { decision: 'allow' }));
  check('allow for good makes a notification rule', forGood?.rule?.origin === 'notification' &&
    forGood.rule.action === 'allow' && !('expires_at' in forGood.rule), forGood);
  const fiveMin = ok('decide block 5m', await decide(programs[1], { decision: 'block', duration: '5m' }));
  const fiveLeft = Date.parse(fiveMin?.rule?.expires_at) - Date.now();
  check('five minutes', fiveMin?.rule?.action === 'block' && fiveLeft > 240e3 && fiveLeft <= 300e3,
    fiveMin);
  const hour = ok('decide allow 1h', await decide(programs[2], { decision: 'allow', duration: '1h' }));
  const hourLeft = Date.parse(hour?.rule?.expires_at) - Date.now();
  check('one hour', hourLeft > 3540e3 && hourLeft <= 3600e3, hour);
  const restart = ok('decide until restart',
    await decide(programs[3], { decision: 'allow', duration: 'until_restart' }));
  check('until restart', restart?.rule?.until_restart === true &&
    restart.rule.description === 'allow from a notification (until restart)', restart);
  const ignoredAgain = await decide(programs[4], { decision: 'ignore' });
  check('the notification decided by its short id is gone', ignoredAgain.isError &&
    ignoredAgain.structuredContent?.code === 'E_NOT_FOUND', ignoredAgain.structuredContent);
  const again = await decide(programs[0], { decision: 'allow' });
  check('a decided notification is gone', again.isError &&
    again.structuredContent?.message === `notification '${note(programs[0])?.id}' not found`,
  again.structuredContent);
  const wrongService = await decide(programs[5], { decision: 'allow', service: 'Spooler' });
  check('a service the process does not host is refused', wrongService.isError &&
    wrongService.structuredContent?.message === "service 'Spooler' does not run in this process",
  wrongService.structuredContent);
  const log = ok('list_audit of the decisions',
    await call('list_audit', { action: 'notification.decide', client_kind: 'mcp' }));
  check('decisions are audited as the agent\'s with the trimmed reason',
    log?.items?.length === 4 && log.items.every((e) => e.client?.kind === 'mcp' &&
      e.reason === 'agent decision'), log);

  const tooMany = await call('set_notification_exceptions', {
    exceptions: Array.from({ length: 101 }, (_, i) => `C:\\Games\\g${i}.exe`), reason: 'e2e' });
  check('101 exceptions are refused', tooMany.isError &&
    tooMany.structuredContent?.message === 'at most 100 entries', tooMany.structuredContent);
  ok('set_notification_exceptions',
    await call('set_notification_exceptions', { exceptions: ['C:\\Games\\**'], reason: 'e2e' }));
  const withExceptions = ok('list_notifications', await call('list_notifications', {}));
  check('the exceptions are listed', JSON.stringify(withExceptions?.exceptions) ===
    JSON.stringify(['C:\\Games\\**']), withExceptions);
  ok('set_notifications off', await call('set_notifications', { enabled: false, reason: 'e2e' }));
  const quiet = ok('list_notifications', await call('list_notifications', {}));
  check('notifications off: none pending and the switch shown',
    quiet?.enabled === false && quiet?.items?.length === 0, quiet);
  ok('set_notifications on', await call('set_notifications', { enabled: true, reason: 'e2e' }));
  check('the service host blocked again', (await raw('dev.inject_blocked', { event: {
    time: new Date().toISOString(), count: 1, program: programs[5], pid: 4711, direction: 'out',
    protocol: 'udp', remote_address: '192.0.2.53', remote_port: 53 } }))?.result !== undefined);
  listed = { items: [] };  // the notification before the switch is gone
  for (let i = 0; i < 100 && !note(programs[5]); i++) {
    listed = ok('list_notifications', await call('list_notifications', {}));
    if (!note(programs[5])) await new Promise((r) => setTimeout(r, 100));
  }
  check('it asks again', note(programs[5]) !== undefined, listed);

  // Access switched live by an elevated client.
  check('MCP write access switched off',
    (await raw('settings.set_mcp_write', { enabled: false }))?.result?.mcp_write_enabled === false);
  ok('list_notifications with read access', await call('list_notifications', {}));
  const readOnly = await decide(programs[5], { decision: 'allow' });
  check('read access refuses decide_notification with E_READ_ONLY and its hint',
    readOnly.isError && readOnly.structuredContent?.code === 'E_READ_ONLY' &&
      readOnly.structuredContent?.details?.hint === 'kesp mcp write on', readOnly.structuredContent);
  check('MCP access switched off',
    (await raw('settings.set_mcp_enabled', { enabled: false }))?.result?.mcp_enabled === false);
  const off = await call('list_notifications', {});
  check('MCP off refuses list_notifications with E_MCP_OFF',
    off.isError && off.structuredContent?.code === 'E_MCP_OFF', off.structuredContent);
  await raw('settings.set_mcp_enabled', { enabled: true });
  await raw('settings.set_mcp_write', { enabled: true });
  const decided = ok('decide with write access again', await decide(programs[5],
    { decision: 'allow', service: 'dnscache' }));
  check('a service named in other letter case is taken as given',
    decided?.rule?.service === 'dnscache' && decided.rule.name === 'svchost.exe (dnscache)', decided);
  const status = ok('status', await call('status', {}));
  check('status tool answers with the pending notifications counted',
    status?.open_notifications === 0 && status?.profile === 'medium', status);
}

// What a tool's published schema does not allow, derived from the schema alone, is an error of the
// promised shape naming the key, for every tool: a key it does not name, a required one left out,
// a value outside an enumeration or range or of another type. Then the cases careful use found.
async function argumentsOutsideTheSchemas(tools, call, ok) {
  const resolve = (root, s) => {
    while (s?.$ref) s = root.$defs[s.$ref.slice('#/$defs/'.length)];
    return s;
  };
  const validOf = (root, raw, key) => {
    const s = resolve(root, raw);
    if (s.anyOf || s.oneOf) return validOf(root, (s.anyOf ?? s.oneOf)[0], key);
    if (s.enum) return s.enum[0];
    if ('const' in s) return s.const;
    const type = Array.isArray(s.type) ? s.type[0] : s.type;
    if (type === 'boolean') return false;
    if (type === 'integer') return s.minimum ?? 0;
    if (type === 'array') return [];
    if (type === 'string') return ['id', 'wildcard_id'].includes(key) ?
      '0f8fad5b-d9cb-469f-a165-70867728950e' : 'x';
    return Object.fromEntries((s.required ?? []).map((k) => [k, validOf(root, s.properties[k], k)]));
  };
  let refusals = 0;
  for (const t of tools) {
    const root = t.inputSchema;
    const base = validOf(root, root, '');
    const faults = [[{ ...base, zz_unknown: 1 }, 'zz_unknown']];
    const sweep = (schema, at, path) => {
      for (const [key, raw] of Object.entries(schema.properties ?? {})) {
        const f = resolve(root, raw);
        const text = JSON.stringify(f);
        const name = path ? `${path}.${key}` : key;
        const put = (v) => {
          const args = structuredClone(base);
          (path ? args[path] : args)[key] = v;
          return args;
        };
        if ((schema.required ?? []).includes(key)) {
          const args = structuredClone(base);
          delete (path ? args[path] : args)[key];
          faults.push([args, name]);
        }
        if (text.includes('"enum"') || text.includes('"const"')) faults.push([put('zz'), name]);
        if (text.includes('"integer"')) {
          faults.push([put(1.5), name]);
          if (f.minimum > 0) faults.push([put(f.minimum - 1), name]);
          if (f.maximum !== undefined) faults.push([put(f.maximum + 1), name]);
        }
        if (!text.includes('"string"')) faults.push([put('1'), name]);
        if (f.properties && (schema.required ?? []).includes(key)) {
          faults.push([put({ ...base[key], zz_unknown: 1 }), `${name}.zz_unknown`]);
          sweep(f, base[key], name);
        }
      }
    };
    sweep(root, base, '');
    for (const [args, field] of faults) {
      const r = await call(t.name, args);
      const content = r.structuredContent;
      check(`${t.name} ${JSON.stringify(args)} is refused naming ${field}`, r.isError === true &&
        content?.code === 'E_INVALID_ARGUMENT' && content?.details?.field === field &&
        content?.message?.includes(`'${field}'`), content ?? r.content);
      ++refusals;
    }
  }
  check('every tool was swept', refusals > 200, refusals);

  // The cases careful use found, one by one.
  const refused = [
    ['get_blocked_stats', { hours: 0 }, 'hours', 'expected a whole number from 1 to 168'],
    ['get_blocked_stats', { hours: 169 }, 'hours', 'expected a whole number from 1 to 168'],
    ['get_blocked_stats', { top: 51 }, 'top', 'expected a whole number from 1 to 50'],
    ['get_blocked_stats', { top: 0 }, 'top', 'expected a whole number from 1 to 50'],
    ['list_audit', { limit: 0 }, 'limit', 'expected a whole number from 1 to 10000'],
    ['list_rules', { limit: 0 }, 'limit', 'expected a whole number from 1 to 5000'],
    ['list_blocked_connections', { limit: 0 }, 'limit', 'expected a whole number from 1 to 1000'],
    ['list_rules', { limt: 1 }, 'limt', 'the arguments are owner, text, program'],
    ['list_rules', { owner: 'mine' }, 'owner', 'expected one of "all", "kesp" or "foreign"'],
    ['get_rule', {}, 'id', "missing argument 'id'"],
    ['list_audit', { since: '2026-12-28', until: '2026-12-01' }, 'since',
      "since '2026-12-28' (2026-12-28T00:00:00Z) is after until '2026-12-01' " +
        '(2026-12-01T23:59:59.999999999Z): no time lies between them'],
  ];
  for (const [tool, args, field, words] of refused) {
    const r = await call(tool, args);
    check(`${tool} ${JSON.stringify(args)} is refused naming ${field}`, r.isError === true &&
      r.structuredContent?.code === 'E_INVALID_ARGUMENT' &&
      r.structuredContent?.details?.field === field &&
      r.structuredContent?.message?.includes(words), r.structuredContent ?? r.content);
  }
  const later = ok('list_audit of one day', await call('list_audit',
    { since: '2026-12-01', until: '2026-12-01' }));
  check('a since at its until is a period', Array.isArray(later?.items), later);

  // list_rules gives the page its description names, 100, and says how many there are.
  const cli = { method: 'hello', params: { protocol_version: 1, client_kind: 'cli', client_name: 'e2e' } };
  const made = await rawCalls([cli, ...Array.from({ length: 205 }, (_, i) => ({
    method: 'rules.create', params: { spec: { name: `e2e page ${i}`, direction: 'out',
      action: 'block', remote_ports: '9', protocol: 'tcp' }, reason: 'e2e page' } }))]);
  const ids = made.slice(1).map((m) => m.result?.id);
  check('205 rules made', ids.every((i) => typeof i === 'string'), made.slice(1, 3));
  const page = ok('list_rules {}', await call('list_rules', {}));
  check('list_rules {} gives 100 of the rules and their total',
    page?.items?.length === 100 && page?.total >= 205, [page?.items?.length, page?.total]);
  await rawCalls([cli, ...ids.map((i) => ({ method: 'rules.delete', params: { id: i,
    reason: 'e2e page' } }))]);

  // A rule for every program says so when it is made.
  const every = ok('create_rule without a program', await call('create_rule', {
    spec: { name: 'e2e every program', direction: 'out', action: 'block', remote_ports: '9',
      protocol: 'tcp' }, reason: 'e2e every program' }));
  check('the result says the rule applies to every program', every?.note ===
    'the rule names no program or service, so it applies to every program', every);
  const one = ok('create_rule for one program', await call('create_rule', {
    spec: { name: 'e2e one program', direction: 'out', action: 'block',
      program: 'C:\\Apps\\one.exe' }, reason: 'e2e one program' }));
  check('a rule for a program has no such note', one !== undefined && !('note' in one), one);
  const cleared = ok('update_rule that clears the program', await call('update_rule', {
    id: one?.id, patch: { program: '' }, reason: 'e2e every program' }));
  check('clearing the program says the rule now applies to every program', cleared?.note ===
    'the rule names no program or service, so it applies to every program', cleared);
  for (const r of [every, one]) {
    ok('delete_rule', await call('delete_rule', { id: r?.id?.slice(0, 8), reason: 'e2e cleanup' }));
  }

  // Wildcards by their short ids, as rules.
  const wild = ok('create_wildcard', await call('create_wildcard', {
    spec: { name: 'e2e short', pattern: 'C:\\Tools\\short\\**\\*.exe' }, reason: 'e2e short' }));
  const short = wild?.id?.slice(0, 8);
  const changed = ok('update_wildcard by the short id', await call('update_wildcard',
    { id: short, patch: { priority: 4 }, reason: 'e2e short' }));
  check('the short id changes its wildcard', changed?.id === wild?.id && changed?.priority === 4,
    changed);
  ok('list_rules of the wildcard by its short id',
    await call('list_rules', { wildcard_id: short }));
  const noWild = await call('update_wildcard', { id: '00000000', patch: { priority: 1 },
    reason: 'e2e short' });
  check('a short id of no wildcard is not found', noWild.isError &&
    noWild.structuredContent?.code === 'E_NOT_FOUND', noWild.structuredContent);
  ok('delete_wildcard by the short id', await call('delete_wildcard',
    { id: short, reason: 'e2e cleanup' }));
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
  check('42 tools listed, each once', names.length === 42 && new Set(names).size === 42, names);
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

  await argumentsOutsideTheSchemas(tools, call, ok);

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
  // The 8 digits of the firewall name's bracket find the rule, as on the command line.
  const short = ok('get_rule by the short id', await call('get_rule', { id: id?.slice(0, 8) }));
  check('the short id names the created rule', short?.id === id && short?.firewall_name?.endsWith(
    `[${id?.slice(0, 8)}]`), short);
  const noShort = await call('get_rule', { id: '00000000' });
  check('a short id of no rule is not found, as a full one, and says where the full ids are',
    noShort.isError && noShort.structuredContent?.code === 'E_NOT_FOUND' &&
    noShort.structuredContent?.message === "no kesp rule has an id beginning with '00000000' " +
      "(the full ids are in 'list_rules')", noShort.structuredContent);
  const nope = await call('get_rule', { id: 'nope' });
  check('a rule id in no form of one is refused before the service', nope.isError &&
    nope.structuredContent?.code === 'E_INVALID_ARGUMENT' &&
    nope.structuredContent?.details?.field === 'id', nope.structuredContent);
  ok('update_rule', await call('update_rule', {
    id, patch: { enabled: false }, expected_revision: got?.revision, reason: 'e2e update',
  }));
  const bad = await call('update_rule', { id, patch: { enabled: true }, reason: '   ' });
  check('blank reason refused', bad.isError && bad.structuredContent?.code === 'E_INVALID_ARGUMENT' &&
    bad.structuredContent?.details?.field === 'reason', bad.structuredContent);
  // A patch that changes nothing is refused, as on the command line, and the revision stays.
  const nothing = await call('update_rule', { id, patch: {}, reason: 'e2e nothing' });
  check('an empty patch is refused', nothing.isError &&
    nothing.structuredContent?.message === 'nothing to change: the patch sets no field',
    nothing.structuredContent);
  const unchanged = ok('get_rule after the empty patch', await call('get_rule', { id }));
  check('the empty patch left the revision', unchanged?.revision === got?.revision + 1, unchanged);
  // A protocol number as the rule records give it goes back in as given.
  const gre = ok('create_rule with protocol 47', await call('create_rule', {
    spec: { name: 'e2e gre', direction: 'out', action: 'allow', protocol: 47 }, reason: 'e2e gre',
  }));
  check('the rule shows protocol 47', gre?.protocol === 47, gre);
  const esp = ok('update_rule with protocol 50', await call('update_rule', {
    id: gre?.id, patch: { protocol: 50 }, reason: 'e2e esp' }));
  check('the rule shows protocol 50', esp?.protocol === 50, esp);
  const again47 = ok('update_rule with the protocol of a record', await call('update_rule', {
    id: gre?.id, patch: { protocol: gre?.protocol }, reason: 'e2e gre again' }));
  check('the record\'s protocol goes back in', again47?.protocol === 47, again47);
  const tooBig = await call('create_rule', {
    spec: { name: 'e2e 256', direction: 'out', action: 'allow', protocol: 256 }, reason: 'e2e 256',
  });
  check('protocol 256 is refused naming the field', tooBig.isError &&
    tooBig.structuredContent?.code === 'E_INVALID_ARGUMENT' &&
    tooBig.structuredContent?.details?.field === 'spec.protocol' &&
    tooBig.structuredContent?.message ===
      "invalid value 256 for 'spec.protocol': expected a whole number from 0 to 255",
  tooBig.structuredContent);
  ok('delete_rule of the gre rule', await call('delete_rule', { id: gre?.id, reason: 'e2e cleanup' }));
  const wrong = await call('get_rule', {});
  check('a missing id is an error of the promised shape naming it', wrong.isError &&
    JSON.stringify(wrong.structuredContent) === JSON.stringify({ code: 'E_INVALID_ARGUMENT',
      message: "missing argument 'id': expected a string", details: { field: 'id' } }),
  wrong.structuredContent);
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
  // A broad pattern is refused with the advice this client can follow: the tool's argument.
  const broad = await call('create_wildcard', {
    spec: { name: 'e2e-broad', pattern: 'C:\\**\\*.exe' }, reason: 'e2e broad wildcard',
  });
  check('a broad wildcard names the argument confirm_broad', broad.isError === true &&
    broad.structuredContent?.code === 'E_BROAD_PATTERN_UNCONFIRMED' &&
    broad.structuredContent?.message?.endsWith('; confirm with the argument confirm_broad: true'),
    broad.structuredContent);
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
  check('minutes 0 refused by its range', zero.isError &&
    zero.structuredContent?.code === 'E_INVALID_ARGUMENT' &&
    zero.structuredContent?.message ===
      "invalid value 0 for 'minutes': expected a whole number from 1 to 1440",
  zero.structuredContent);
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

  // The filter-list tools: listed with their kinds and schemas, no key argument anywhere.
  const listTools = {
    list_filter_lists: 'read', check_filter_lists: 'read', list_hash_matches: 'read',
    disallow_hash: 'additive', set_filter_list_enabled: 'destructive',
    update_filter_lists: 'additive', add_filter_list: 'destructive',
    remove_filter_list: 'destructive', configure_filter_list: 'additive',
    set_list_exceptions: 'destructive',
  };
  const hints = {
    read: { readOnlyHint: true },
    additive: { readOnlyHint: false, destructiveHint: false },
    destructive: { readOnlyHint: false, destructiveHint: true },
  };
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  const checkKinds = (kinds) => {
    for (const [name, kind] of Object.entries(kinds)) {
      const t = byName[name];
      check(`${name} listed`, t !== undefined, names);
      if (t === undefined) continue;
      check(`${name} is ${kind}`, JSON.stringify(t.annotations) === JSON.stringify(hints[kind]),
        t.annotations);
      const required = t.inputSchema.required;
      check(`${name} needs a reason exactly when it writes`,
        kind === 'read' ? required === undefined : required?.at(-1) === 'reason', required);
    }
  };
  checkKinds(listTools);
  for (const name of Object.keys(listTools)) {
    check(`${name} takes no key`,
      !JSON.stringify(byName[name]?.inputSchema ?? {}).includes('auth_key'), byName[name]);
  }
  check('remove_filter_list shares the schema of delete_rule',
    JSON.stringify(byName.remove_filter_list?.inputSchema) ===
      JSON.stringify(byName.delete_rule?.inputSchema));
  check('list_filter_lists takes no arguments',
    JSON.stringify(byName.list_filter_lists?.inputSchema) ===
      JSON.stringify({ type: 'object', properties: {}, additionalProperties: false }), byName.list_filter_lists?.inputSchema);
  const addSchema = ajv.compile(byName.add_filter_list.inputSchema);
  check('add_filter_list schema takes the bare arguments',
    addSchema({ name: 'n', url: 'https://example.org/l', kind: 'ip', reason: 'r' }), addSchema.errors);
  check('add_filter_list schema refuses another kind',
    !addSchema({ name: 'n', url: 'https://example.org/l', kind: 'IP', reason: 'r' }));
  check('add_filter_list schema takes nulls for the optional numbers',
    addSchema({ name: 'n', url: 'u', kind: 'hash', interval_hours: null, keep_days: null,
      enabled: null, reason: 'r' }), addSchema.errors);
  check('list_hash_matches takes no arguments',
    JSON.stringify(byName.list_hash_matches?.inputSchema) ===
      JSON.stringify({ type: 'object', properties: {}, additionalProperties: false }), byName.list_hash_matches?.inputSchema);
  check('no tool adds a hash exception',
    !names.some((n) => /allow_hash|hash_exception|hashes_allow/.test(n) && n !== 'disallow_hash'),
    names);
  const checkSchema = ajv.compile(byName.check_filter_lists.inputSchema);
  check('check_filter_lists schema takes an address, a SHA-256, both or neither',
    checkSchema({}) && checkSchema({ address: '192.0.2.1' }) && checkSchema({ sha256: null }) &&
      checkSchema({ address: '::1', sha256: 'a' }) && !checkSchema({ address: 5 }),
    checkSchema.errors);
  const disallowSchema = ajv.compile(byName.disallow_hash.inputSchema);
  check('disallow_hash schema wants the SHA-256 and a reason',
    disallowSchema({ sha256: 'a', reason: 'r' }) && !disallowSchema({ reason: 'r' }) &&
      !disallowSchema({ sha256: 'a' }) && !disallowSchema({ sha256: null, reason: 'r' }),
    disallowSchema.errors);
  const exceptionsSchema = ajv.compile(byName.set_list_exceptions.inputSchema);
  check('set_list_exceptions schema wants strings',
    exceptionsSchema({ exceptions: [], reason: 'r' }) &&
      !exceptionsSchema({ exceptions: [1], reason: 'r' }), exceptionsSchema.errors);

  // The network monitor and the blocked-connection history: listed with their kinds and schemas.
  const monitorTools = {
    list_blocked_connections: 'read', get_blocked_stats: 'read', get_traffic_stats: 'read',
    list_connections: 'read', set_monitor: 'additive', clear_monitor_history: 'destructive',
  };
  checkKinds(monitorTools);
  check('clear_monitor_history shares the schema of release_profile',
    JSON.stringify(byName.clear_monitor_history?.inputSchema) ===
      JSON.stringify(byName.release_profile?.inputSchema));
  const statsKeys = (n) => Object.keys(byName[n]?.inputSchema?.properties ?? {});
  check('both stats tools take hours and top',
    JSON.stringify(statsKeys('get_blocked_stats')) === '["hours","top"]' &&
      JSON.stringify(statsKeys('get_traffic_stats')) === '["hours","top"]',
    [statsKeys('get_blocked_stats'), statsKeys('get_traffic_stats')]);
  check('list_connections publishes internet_only false by default',
    byName.list_connections?.inputSchema?.properties?.internet_only?.default === false,
    byName.list_connections?.inputSchema);
  const monitorSchema = ajv.compile(byName.set_monitor.inputSchema);
  check('set_monitor schema wants the flag and a reason',
    monitorSchema({ enabled: false, reason: 'r' }) && !monitorSchema({ enabled: true }) &&
      !monitorSchema({ reason: 'r' }) && !monitorSchema({ enabled: null, reason: 'r' }),
    monitorSchema.errors);
  // The alert, audit, settings and notification tools.
  checkKinds({
    list_alerts: 'read', ack_alerts: 'additive', list_audit: 'read', get_settings: 'read',
    list_notifications: 'read', decide_notification: 'additive', set_notifications: 'additive',
    set_notification_exceptions: 'additive',
  });
  check('set_notifications shares the schema of set_monitor',
    JSON.stringify(byName.set_notifications?.inputSchema) ===
      JSON.stringify(byName.set_monitor?.inputSchema));
  for (const n of ['get_settings', 'list_notifications']) {
    check(`${n} takes no arguments`, JSON.stringify(byName[n]?.inputSchema) ===
      JSON.stringify({ type: 'object', properties: {}, additionalProperties: false }), byName[n]?.inputSchema);
  }
  check('list_audit names its range and the service\'s default limit',
    byName.list_audit?.inputSchema?.properties?.limit?.description ===
      '1-10000 (default 200), newest first.', byName.list_audit?.inputSchema);
  const decideSchema = ajv.compile(byName.decide_notification.inputSchema);
  check('decide_notification schema takes a decision and one of the four durations',
    decideSchema({ id: 'n', decision: 'ignore', reason: 'r' }) &&
      decideSchema({ id: 'n', decision: 'allow', duration: 'until_restart', service: null,
        reason: 'r' }) &&
      !decideSchema({ id: 'n', decision: 'allow', duration: null, reason: 'r' }) &&
      !decideSchema({ id: 'n', decision: 'allow', duration: '10m', reason: 'r' }) &&
      !decideSchema({ id: 'n', decision: 'deny', reason: 'r' }), decideSchema.errors);
  check('decide_notification publishes permanent as the default duration',
    byName.decide_notification?.inputSchema?.properties?.duration?.default === 'permanent',
    byName.decide_notification?.inputSchema);
  const alertsSchema = ajv.compile(byName.list_alerts.inputSchema);
  check('list_alerts schema takes open, all or nothing',
    alertsSchema({}) && alertsSchema({ state: 'all' }) && alertsSchema({ state: null }) &&
      !alertsSchema({ state: 'acknowledged' }), alertsSchema.errors);
  const ackSchema = ajv.compile(byName.ack_alerts.inputSchema);
  check('ack_alerts schema wants a reason and a boolean all',
    ackSchema({ all: true, reason: 'r' }) && ackSchema({ id: 'x', reason: 'r' }) &&
      !ackSchema({ all: true }) && !ackSchema({ all: null, reason: 'r' }), ackSchema.errors);
  const trafficSchema = ajv.compile(byName.get_traffic_stats.inputSchema);
  check('get_traffic_stats schema takes 1-720 hours, or none',
    trafficSchema({}) && trafficSchema({ hours: 720, top: null }) &&
      !trafficSchema({ hours: 721 }) && !trafficSchema({ hours: 0 }) &&
      !trafficSchema({ top: 'ten' }) && !trafficSchema({ top: 1, extra: 1 }), trafficSchema.errors);
  const connSchema = ajv.compile(byName.list_connections.inputSchema);
  check('list_connections schema refuses a null internet_only',
    connSchema({}) && connSchema({ internet_only: true, limit: 20 }) &&
      !connSchema({ internet_only: null }), connSchema.errors);

  // Against the service, fed through the dev commands of kesp (the intake runs at the next tick).
  const kesp = (...args) => spawnSync(join(bin, 'kesp'), ['--pipe', pipe, ...args],
    { env, encoding: 'utf8' });
  const poll = async (what, probe) => {
    for (let i = 0; i < 150; i++) {
      const got = await probe();
      if (got !== undefined) return got;
      await new Promise((r) => setTimeout(r, 100));
    }
    check(`${what} within 15 s`, false);
    return undefined;
  };
  for (const args of [
    ['C:\\Apps\\web.exe', '203.0.113.7', '443', '--received', '2000000', '--sent', '1500',
      '--host', 'example.org'],
    ['C:\\Apps\\lan.exe', '10.0.0.5', '445', '--received', '100', '--sent', '200'],
  ]) {
    const fed = kesp('dev', 'traffic', ...args);
    check(`kesp dev traffic ${args[0]} is queued`, fed.status === 0 && fed.stdout.trim() === 'queued',
      { status: fed.status, stdout: fed.stdout, stderr: fed.stderr });
  }
  const conns = await poll('the connections arrive', async () => {
    const r = await call('list_connections', {});
    const items = r.structuredContent?.items;
    return r.isError === false && items?.length >= 2 ? r : undefined;
  });
  if (conns !== undefined) {
    const got = ok('list_connections', conns);
    const web = got.items.find((e) => e.program === 'C:\\Apps\\web.exe');
    check('list_connections gives the monitor, the total and the entries',
      JSON.stringify(Object.keys(got)) === '["monitor","total","items"]' && got.total === 2 &&
        got.monitor?.enabled === true, got);
    check('the entry has the host, the remote address and port, and the direction',
      web?.host === 'example.org' && web?.remote_address === '203.0.113.7' && web?.port === 443 &&
        web?.direction === 'out' && web?.received === 2000000 && web?.sent === 1500, web);
    const internet = ok('list_connections internet_only',
      await call('list_connections', { internet_only: true }));
    check('internet_only hides the local network',
      internet?.items?.length === 1 && internet.items[0].remote_address === '203.0.113.7',
      internet);
    const limited = ok('list_connections limit', await call('list_connections', { limit: 1 }));
    check('limit cuts the items, not the total',
      limited?.items?.length === 1 && limited?.total === 2, limited);
    const traffic = ok('get_traffic_stats', await call('get_traffic_stats', {}));
    check('get_traffic_stats gives 24 hours by default with the program busiest first',
      traffic?.hours === 24 && traffic?.received === 2000100 && traffic?.sent === 1700 &&
        traffic?.programs?.[0]?.program === 'C:\\Apps\\web.exe' &&
        traffic.programs[0].received === 2000000 && typeof traffic.programs[0].new === 'boolean',
      traffic);
    const topOne = ok('get_traffic_stats top 1', await call('get_traffic_stats', { top: 1 }));
    check('top limits the programs', topOne?.programs?.length === 1, topOne);
    const wide = ok('get_traffic_stats 720 hours', await call('get_traffic_stats', { hours: 720 }));
    check('720 hours is the widest period', wide?.hours === 720, wide);
  }

  const injected = kesp('dev', 'inject', 'C:\\Apps\\x.exe', '203.0.113.5', '443', '--count', '3');
  check('kesp dev inject is queued', injected.status === 0 && injected.stdout.trim() === 'queued',
    { status: injected.status, stdout: injected.stdout, stderr: injected.stderr });
  const blocked = await poll('the blocked attempt arrives', async () => {
    const r = await call('list_blocked_connections', { program: 'x.exe' });
    return r.isError === false && r.structuredContent?.items?.length >= 1 ? r : undefined;
  });
  if (blocked !== undefined) {
    const got = ok('list_blocked_connections', blocked);
    check('list_blocked_connections gives availability and the merged record',
      got.available === true && got.items.length === 1 &&
        got.items[0].program === 'C:\\Apps\\x.exe' && got.items[0].count === 3 &&
        got.items[0].remote_address === '203.0.113.5' && got.items[0].remote_port === 443, got);
    const none = ok('list_blocked_connections of another program',
      await call('list_blocked_connections', { program: 'nothing-like-it' }));
    check('the program filter leaves the others out', none?.items?.length === 0, none);
    const stats = ok('get_blocked_stats', await call('get_blocked_stats', { hours: 24 }));
    check('get_blocked_stats counts the attempts per hour and program',
      stats?.total_attempts === 3 && stats?.programs === 1 && stats?.hourly?.length === 24 &&
        stats?.top_programs?.[0]?.program === 'C:\\Apps\\x.exe' &&
        stats?.top_remotes?.[0]?.address === '203.0.113.5', stats);
    const week = ok('get_blocked_stats default', await call('get_blocked_stats', {}));
    check('get_blocked_stats covers 7 days by default', week?.hourly?.length === 168, week);
  }

  // Switching the monitor and clearing it; the reason reaches the service trimmed.
  const off = ok('set_monitor off', await call('set_monitor', { enabled: false, reason: ' e2e off ' }));
  check('set_monitor gives the settings with the monitor off', off?.monitor_enabled === false, off);
  const whileOff = ok('get_traffic_stats while off', await call('get_traffic_stats', {}));
  check('the monitor reads off', whileOff?.monitor?.enabled === false &&
    whileOff.monitor.available === false &&
    whileOff.monitor.reason === 'the network monitor is turned off', whileOff?.monitor);
  const on = ok('set_monitor on', await call('set_monitor', { enabled: true, reason: 'e2e on' }));
  check('set_monitor gives the settings with the monitor on', on?.monitor_enabled === true, on);
  const noReason = await call('set_monitor', { enabled: true });
  check('set_monitor without a reason names `reason`',
    noReason.isError && noReason.structuredContent?.code === 'E_INVALID_ARGUMENT' &&
      noReason.structuredContent?.details?.field === 'reason', noReason.structuredContent);
  const blankClear = await call('clear_monitor_history', { reason: '  ' });
  check('clear_monitor_history with a blank reason is refused before the service',
    blankClear.isError && blankClear.structuredContent?.code === 'E_INVALID_ARGUMENT' &&
      blankClear.structuredContent?.details?.field === 'reason', blankClear.structuredContent);
  const cleared = ok('clear_monitor_history',
    await call('clear_monitor_history', { reason: 'e2e clear' }));
  check('clear_monitor_history answers queued false', JSON.stringify(cleared) === '{"queued":false}',
    cleared);
  const empty = ok('list_connections after the clear', await call('list_connections', {}));
  check('the connection log is empty after the clear',
    empty?.total === 0 && empty?.items?.length === 0, empty);
  const audit = await rawCalls([
    { method: 'hello', params: { protocol_version: 1, client_kind: 'cli', client_name: 'e2e' } },
    { method: 'audit.list', params: { action: 'monitor.clear' } },
  ]);
  const entry = audit[1]?.result?.items?.[0];
  check('the clear is in the change log with the reason, the agent and the programs cleared',
    entry?.reason === 'e2e clear' && entry?.client?.kind === 'mcp' &&
      typeof entry?.details?.programs === 'number', audit[1]);

  // The change log and the settings through their tools, as the service gives them.
  const log = ok('list_audit of the clear',
    await call('list_audit', { client_kind: 'mcp', action: 'monitor.clear' }));
  check('list_audit finds the clear by the agent with its reason',
    log?.items?.length === 1 && log.items[0].reason === 'e2e clear' &&
      log.items[0].client?.kind === 'mcp' && log.items[0].action === 'monitor.clear', log);
  const whole = ok('list_audit', await call('list_audit', {}));
  const times = (whole?.items ?? []).map((e) => e.time);
  check('list_audit gives every change so far, newest first',
    times.length > 5 && times.length <= 200 &&
      JSON.stringify(times) === JSON.stringify([...times].sort().reverse()), times);
  const newest = ok('list_audit limit 1', await call('list_audit', { limit: 1 }));
  check('list_audit with limit 1 gives the newest entry',
    newest?.items?.length === 1 && JSON.stringify(newest.items[0]) === JSON.stringify(whole?.items?.[0]),
    newest);
  const later = ok('list_audit since the future',
    await call('list_audit', { since: '2999-01-01T00:00:00Z' }));
  check('list_audit since a later time gives nothing', later?.items?.length === 0, later);
  const badTime = await call('list_audit', { since: 'not a time' });
  check('list_audit with a text that is no time names the argument and its forms',
    badTime.isError && badTime.structuredContent?.code === 'E_INVALID_ARGUMENT' &&
      badTime.structuredContent?.details?.field === 'since' &&
      badTime.structuredContent?.message?.startsWith("since: 'not a time' is not a time; give an " +
        'RFC 3339 time'), badTime.structuredContent);
  // The command line's forms: a date, a period back from now.
  const today = String(whole?.items?.[0]?.time).slice(0, 10);
  const ofToday = ok('list_audit of one day', await call('list_audit', { since: today, until: today }));
  check('list_audit of the day of the newest change has it',
    ofToday?.items?.[0]?.time === whole?.items?.[0]?.time, ofToday);
  ok('list_blocked_connections since a date',
    await call('list_blocked_connections', { since: today }));
  ok('list_connections since 2h', await call('list_connections', { since: '2h' }));
  const lastHour = ok('list_audit since 1h', await call('list_audit', { since: '1h', limit: 1 }));
  check('list_audit since 1h has the newest change', lastHour?.items?.length === 1, lastHour);
  const settings = ok('get_settings', await call('get_settings', {}));
  const rawSettings = await rawCalls([
    { method: 'hello', params: { protocol_version: 1, client_kind: 'cli', client_name: 'e2e' } },
    { method: 'settings.get', params: {} },
  ]);
  check('get_settings gives the service\'s settings unchanged',
    JSON.stringify(settings) === JSON.stringify(rawSettings[1]?.result), [settings, rawSettings[1]]);
  check('get_settings shows MCP write access on and the monitor back on',
    settings?.mcp_enabled === true && settings?.mcp_write_enabled === true &&
      settings?.monitor_enabled === true, settings);

  // What the tools send, seen by a stand-in service on a pipe of its own.
  const recorderPipe = `${pipe}-recorder`;
  const recorder = startRecorder(recorderPipe);
  const recTransport = new StdioClientTransport({
    command: join(bin, 'kesp-mcp'), args: ['--pipe', recorderPipe], env, stderr: 'inherit',
  });
  const recClient = new Client({ name: 'kesp-e2e-recorder', version: '1.0.0' });
  await recClient.connect(recTransport);
  const sent = [
    ['list_filter_lists', {}, 'lists.list', {}],
    ['set_filter_list_enabled', { reason: 'r', enabled: false, id: 'spamhaus-drop-v4' },
      'lists.set_enabled', { id: 'spamhaus-drop-v4', enabled: false, reason: 'r' }],
    ['update_filter_lists', { reason: ' r ' }, 'lists.update', { id: null, reason: 'r' }],
    ['add_filter_list', { kind: 'ip', url: 'https://example.org/l', name: 'mine', reason: 'r' },
      'lists.add', { name: 'mine', url: 'https://example.org/l', kind: 'ip', interval_hours: null,
        keep_days: null, enabled: true, reason: 'r' }],
    ['add_filter_list', { name: 'h', url: 'u', kind: 'hash', interval_hours: 6, keep_days: 30,
      enabled: false, reason: 'r' },
      'lists.add', { name: 'h', url: 'u', kind: 'hash', interval_hours: 6, keep_days: 30,
        enabled: false, reason: 'r' }],
    ['remove_filter_list', { id: 'own-1', reason: 'r' }, 'lists.remove', { id: 'own-1', reason: 'r' }],
    ['configure_filter_list', { id: 'own-1', interval_hours: 6, reason: 'r' },
      'lists.configure', { id: 'own-1', interval_hours: 6, keep_days: null, reason: 'r' }],
    ['set_list_exceptions', { exceptions: [], reason: 'r' }, 'lists.set_exceptions',
      { exceptions: [], reason: 'r' }],
    ['check_filter_lists', {}, 'lists.check', {}],
    ['check_filter_lists', { sha256: 'AB' }, 'lists.check', { sha256: 'AB' }],
    ['check_filter_lists', { sha256: 'ab', address: ' 10.1.2.3 ' }, 'lists.check',
      { address: ' 10.1.2.3 ', sha256: 'ab' }],
    ['list_hash_matches', {}, 'hashes.list', {}],
    ['disallow_hash', { reason: ' r ', sha256: 'AB' }, 'hashes.disallow',
      { sha256: 'AB', reason: 'r' }],
    ['list_blocked_connections', {}, 'blocked.list', {}],
    ['list_blocked_connections', { since: '2026-11-01', program: 'web', limit: 1 },
      'blocked.list', { limit: 1, program: 'web', since: '2026-11-01T00:00:00Z' }],
    ['get_blocked_stats', { top: 3, hours: 168 }, 'blocked.stats', { hours: 168, top: 3 }],
    ['get_traffic_stats', { top: 7 }, 'traffic.stats', { top: 7 }],
    ['get_traffic_stats', { hours: 1, top: null }, 'traffic.stats', { hours: 1 }],
    ['list_connections', {}, 'connections.list', { internet_only: false }],
    ['list_connections', { limit: 20, internet_only: true, text: '443' }, 'connections.list',
      { text: '443', internet_only: true, limit: 20 }],
    ['set_monitor', { reason: ' r ', enabled: false }, 'settings.set_monitor',
      { enabled: false, reason: 'r' }],
    ['clear_monitor_history', { reason: 'r' }, 'monitor.clear', { reason: 'r' }],
    ['list_alerts', {}, 'alerts.list', {}],
    ['list_alerts', { state: 'all' }, 'alerts.list', { state: 'all' }],
    ['ack_alerts', { all: true, reason: ' r ' }, 'alerts.ack', { id: null, all: true, reason: 'r' }],
    ['ack_alerts', { reason: 'r', id: '0f8fad5b-d9cb-469f-a165-70867728950e' }, 'alerts.ack',
      { id: '0f8fad5b-d9cb-469f-a165-70867728950e', all: false, reason: 'r' }],
    ['list_audit', { client_kind: 'robot', since: '2026-11-01T10:00:00+02:00', limit: 1 },
      'audit.list', { since: '2026-11-01T08:00:00Z', limit: 1, client_kind: 'robot' }],
    ['list_rules', {}, 'rules.list', { limit: 100 }],
    ['get_settings', {}, 'settings.get', {}],
    ['list_notifications', {}, 'notifications.list', {}],
    ['decide_notification', { reason: 'r', decision: 'block', id: '67e55044-10b1-426f-9247-bb680e5fe0c8' },
      'notifications.decide',
      { id: '67e55044-10b1-426f-9247-bb680e5fe0c8', decision: 'block', duration: 'permanent', service: null, reason: 'r' }],
    ['decide_notification', { id: '67e55044-10b1-426f-9247-bb680e5fe0c8', decision: 'allow', duration: 'until_restart',
      service: 'Dnscache', reason: ' r ' }, 'notifications.decide',
      { id: '67e55044-10b1-426f-9247-bb680e5fe0c8', decision: 'allow', duration: 'until_restart', service: 'Dnscache',
        reason: 'r' }],
    ['set_notifications', { enabled: false, reason: 'r' }, 'settings.set_notifications',
      { enabled: false, reason: 'r' }],
    ['set_notification_exceptions', { reason: 'r', exceptions: ['C:\\Games\\**'] },
      'notifications.set_exceptions', { exceptions: ['C:\\Games\\**'], reason: 'r' }],
  ];
  for (const [tool, args, method, params] of sent) {
    const before = recorder.seen.length;
    const r = await recClient.callTool({ name: tool, arguments: args });
    check(`${tool} reaches the stand-in`, r.isError === false &&
      r.structuredContent?.method === method, r.structuredContent ?? r.content);
    const got = recorder.seen.slice(before);
    // JSON text order is the order of the params' keys.
    check(`${tool} sends ${JSON.stringify(params)}`, got.length === 1 && got[0].method === method &&
      JSON.stringify(JSON.parse(got[0].line).params) === JSON.stringify(params), got);
  }
  const recNoReason = await recClient.callTool({ name: 'set_monitor', arguments: { enabled: true } });
  check('set_monitor {enabled: true} names `reason` and sends nothing', recNoReason.isError &&
    recNoReason.structuredContent?.details?.field === 'reason' &&
    !recorder.seen.some((s) => s.method === 'settings.set_monitor' &&
      JSON.parse(s.line).params.enabled === true), recNoReason.structuredContent);
  const noName = await recClient.callTool({ name: 'add_filter_list', arguments: {} });
  check('add_filter_list without arguments names `name`', noName.isError &&
    noName.structuredContent?.message === "missing argument 'name': expected a string",
  noName.structuredContent);
  const seenBefore = recorder.seen.length;
  const noChange = await recClient.callTool({ name: 'configure_filter_list',
    arguments: { id: 'own-1', reason: 'r' } });
  check('configure_filter_list with nothing to change is refused and sends nothing',
    noChange.isError && noChange.structuredContent?.message ===
      'nothing to change: give interval_hours, keep_days or both' &&
      recorder.seen.length === seenBefore, noChange.structuredContent);
  check('no key ever reaches the service', recorder.seen.every((s) => !s.line.includes('auth_key')),
    recorder.seen);
  await recClient.close();
  await recorder.close();

  // Against the service: each tool answers, or, while the service has no list methods yet, comes
  // back as its unknown-method error.
  const listCall = async (tool, method, args) => {
    const r = await call(tool, args);
    if (r.isError && r.structuredContent?.code === 'E_PROTOCOL' &&
        r.structuredContent?.message === `unknown method '${method}'`) {
      return undefined;
    }
    return ok(tool, r);
  };
  const lists = await listCall('list_filter_lists', 'lists.list', {});
  if (lists !== undefined) {
    check('list_filter_lists gives items, exceptions and protected ranges',
      Array.isArray(lists?.items) && Array.isArray(lists?.exceptions) &&
        Array.isArray(lists?.protected), lists);
    const added = await listCall('add_filter_list', 'lists.add',
      { name: 'e2e list', url: 'https://example.org/e2e.txt', kind: 'ip', enabled: false,
        reason: 'e2e list' });
    check('add_filter_list adds it disabled', typeof added?.id === 'string' &&
      added?.enabled === false, added);
    if (typeof added?.id === 'string') {
      const conf = await listCall('configure_filter_list', 'lists.configure',
        { id: added.id, interval_hours: 12, reason: 'e2e configure' });
      check('configure_filter_list sets the interval', conf?.interval_hours === 12, conf);
      await listCall('set_filter_list_enabled', 'lists.set_enabled',
        { id: added.id, enabled: false, reason: 'e2e disable' });
      await listCall('update_filter_lists', 'lists.update', { reason: 'e2e update' });
      const removed = await listCall('remove_filter_list', 'lists.remove',
        { id: added.id, reason: 'e2e cleanup' });
      check('remove_filter_list deletes it', removed?.deleted === true, removed);
    }
    const ex = await listCall('set_list_exceptions', 'lists.set_exceptions',
      { exceptions: ['192.0.2.1'], reason: 'e2e exceptions' });
    check('set_list_exceptions gives the list in force', Array.isArray(ex?.exceptions), ex);
    await listCall('set_list_exceptions', 'lists.set_exceptions',
      { exceptions: lists.exceptions, reason: 'e2e exceptions back' });
  } else {
    for (const [tool, method, args] of [
      ['set_filter_list_enabled', 'lists.set_enabled', { id: 'x', enabled: false, reason: 'r' }],
      ['update_filter_lists', 'lists.update', { reason: 'r' }],
      ['add_filter_list', 'lists.add', { name: 'n', url: 'https://example.org/l', kind: 'ip',
        reason: 'r' }],
      ['remove_filter_list', 'lists.remove', { id: 'x', reason: 'r' }],
      ['configure_filter_list', 'lists.configure', { id: 'x', interval_hours: 6, reason: 'r' }],
      ['set_list_exceptions', 'lists.set_exceptions', { exceptions: [], reason: 'r' }],
    ]) {
      const r = await call(tool, args);
      check(`${tool} reaches the service`, r.isError === false ||
        r.structuredContent?.message === `unknown method '${method}'`, r.structuredContent);
    }
  }

  // The check and hash tools against the service, or its unknown-method error while it has no
  // such method yet.
  const checked = await listCall('check_filter_lists', 'lists.check', { address: '192.0.2.1' });
  if (checked !== undefined) {
    check('check_filter_lists answers for the address only',
      checked?.address?.address === '192.0.2.1' && Array.isArray(checked?.address?.lists) &&
        !('sha256' in checked), checked);
    const neither = await call('check_filter_lists', {});
    check('check_filter_lists without a value is refused by the service', neither.isError &&
      neither.structuredContent?.code === 'E_INVALID_ARGUMENT', neither.structuredContent);
  }
  const matches = await listCall('list_hash_matches', 'hashes.list', {});
  if (matches !== undefined) {
    check('list_hash_matches gives matches, exceptions and counts',
      Array.isArray(matches?.matches) && Array.isArray(matches?.exceptions) &&
        typeof matches?.checked_files === 'number' && typeof matches?.pending === 'number' &&
        typeof matches?.hashes === 'number', matches);
  }
  const gone = await listCall('disallow_hash', 'hashes.disallow',
    { sha256: 'a'.repeat(64), reason: 'e2e disallow' });
  if (gone !== undefined) {
    check('disallow_hash of no exception deletes nothing', gone?.deleted === false, gone);
  }

  await notificationsThroughTheTools(call, ok);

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
  for (const [tool, args] of [['set_monitor', { enabled: false, reason: 'should be refused' }],
    ['clear_monitor_history', { reason: 'should be refused' }]]) {
    const r = await call(tool, args);
    check(`read access refuses ${tool} with E_READ_ONLY`,
      r.isError && r.structuredContent?.code === 'E_READ_ONLY', r.structuredContent);
  }
  ok('get_traffic_stats with read access', await call('get_traffic_stats', {}));
  const readSettings = ok('get_settings with read access', await call('get_settings', {}));
  check('get_settings shows MCP write access off', readSettings?.mcp_write_enabled === false &&
    readSettings?.mcp_enabled === true, readSettings);
  ok('list_audit with read access', await call('list_audit', { limit: 1 }));

  await setAccess('off');
  for (const name of ['list_rules', 'list_wildcards', 'get_settings', 'list_audit']) {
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
