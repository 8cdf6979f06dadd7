'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn, spawnSync } = require('child_process');
const info = require('../..');
const { version } = require('../../package.json');
const { EVIL, TREE } = require('./cli_preload');
const { startForkChain } = require('./deep_chain');

const cli = path.resolve(__dirname, '../../bin/system-info.js');
const preload = path.resolve(__dirname, 'cli_preload.js');
// A width of the test runner's own terminal does not count.
const childEnv = (env) => {
  const out = { ...process.env };
  delete out.COLUMNS;
  return { ...out, ...env };
};
// Output of any size (the tree of a machine with thousands of processes is
// megabytes), and a timeout that ends only a hung child, not a slow one.
const sync = { encoding: 'utf8', maxBuffer: Infinity, timeout: 300000 };
const run = (args, env = {}) => spawnSync(process.execPath, [cli, ...args], { ...sync, env: childEnv(env) });
// The tool with the module changed in the child (see cli_preload.js).
const runCase = (cases, args) =>
  spawnSync(process.execPath, ['-r', preload, cli, ...args],
    { ...sync, env: childEnv({ SYSTEM_INFO_CLI_CASE: cases }) });
// The tool watching, interrupted (Ctrl-C) once its output holds `screens`
// matches of `screen`, however long a busy machine takes to write them; the
// limit only ends one that hangs.
const watch = (args, { cases = '', env = {}, screen = null, screens = 1 } = {}) => new Promise((resolve) => {
  const child = spawn(process.execPath, ['-r', preload, cli, ...args],
    { stdio: ['ignore', 'pipe', 'pipe'], env: childEnv({ TERM: 'xterm', ...env, SYSTEM_INFO_CLI_CASE: cases }) });
  let stdout = '';
  let stderr = '';
  let interrupted = false;
  const every = screen === null ? null : new RegExp(screen.source, `${screen.flags.replace('g', '')}g`);
  child.stdout.on('data', (chunk) => {
    stdout += chunk;
    if (every !== null && !interrupted && (stdout.match(every) || []).length >= screens) {
      interrupted = true;
      child.kill('SIGINT');
    }
  });
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const hang = setTimeout(() => child.kill('SIGKILL'), 120000);
  child.on('close', (code, signal) => {
    clearTimeout(hang);
    resolve({ code, signal, stdout, stderr });
  });
});
const lines = (text) => text.replace(/\n$/, '').split('\n');
const columns = (line) => [...line].length;

test('the default screen shows every section, without colour when not a terminal', () => {
  const r = run([]);
  assert.equal(r.status, 0, r.stderr);
  for (const title of ['Host', 'Processor', 'Memory', 'Disks', 'Network', 'Processes', 'Graphics']) {
    assert.match(r.stdout, new RegExp(`^${title} `, 'm'), title);
  }
  assert.match(r.stdout, /\[[#.]{20}\]/, 'percentages as bars');
  assert.doesNotMatch(r.stdout, /\x1b\[/);
});

test('--json prints the module objects', () => {
  const all = JSON.parse(run(['--json']).stdout);
  assert.deepEqual(Object.keys(all), Object.keys(info.getAllSystemInfo()));
  const sections = {
    cpu: info.getCpuInfo, memory: info.getMemoryInfo, disk: info.getDiskInfo, host: info.getHostInfo,
  };
  for (const [name, fn] of Object.entries(sections)) {
    const r = run([name, '--json']);
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(Object.keys(JSON.parse(r.stdout)), Object.keys(JSON.parse(JSON.stringify(fn()))), name);
  }
  assert.deepEqual(JSON.parse(run(['gpu', '--json']).stdout), JSON.parse(JSON.stringify(info.getGpuInfo())));
  const network = JSON.parse(run(['network', '--json']).stdout);
  assert.deepEqual(Object.keys(network), ['networks', 'currentNetwork']);
});

test('each section alone', () => {
  const titles = {
    cpu: 'Processor', memory: 'Memory', disk: 'Disks', network: 'Network', host: 'Host', processes: 'Processes',
    gpu: 'Graphics',
  };
  for (const [name, title] of Object.entries(titles)) {
    const r = run([name]);
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, new RegExp(`^${title} `), name);
    for (const other of Object.values(titles).filter((t) => t !== title)) {
      assert.doesNotMatch(r.stdout, new RegExp(`^${other} `, 'm'), `${name} shows ${other}`);
    }
  }
});

test('the host shows the distribution and the kernel release; the processor its usage', () => {
  const release = fs.readFileSync('/etc/os-release', 'utf8');
  const pretty = /^PRETTY_NAME="?([^"\n]*)"?$/m.exec(release);
  const host = run(['host']).stdout;
  if (pretty) assert.ok(host.includes(pretty[1]), host);
  assert.ok(host.includes(`kernel ${os.type()} ${os.release()}`), host);
  const cpu = run(['cpu']).stdout;
  assert.match(cpu, /^ +usage \[[#.]{20}\] +\d/m);
  assert.doesNotMatch(cpu, /load/);
});

test('processes: the ones using the most memory, from the whole tree', () => {
  // A known tree: the eight largest of its ten processes, largest first.
  const table = runCase('evil-names', ['processes']);
  assert.equal(table.status, 0, table.stderr);
  const rows = lines(table.stdout).slice(1, -1).map((l) => Number(/^\s*(\d+)\s/.exec(l.slice(11))[1]));
  assert.deepEqual(rows, [10, 9, 8, 7, 6, 5, 4, 3]);
  assert.match(lines(table.stdout).at(-1), /^ +10 processes in the tree of pid 1, 55.0 MiB resident in all$/);
  const json = JSON.parse(runCase('evil-names', ['processes', '--json']).stdout);
  assert.deepEqual(json.map((p) => p.pid), [10, 9, 8, 7, 6, 5, 4, 3]);
  assert.ok(json.every((p) => !('subList' in p)), 'flattened');
  assert.equal(json[0].name, TREE.subList[0].subList[1].subList[1].name, 'names exact in JSON');

  // This machine: sorted, and no more than the table holds.
  const real = JSON.parse(run(['processes', '--json']).stdout);
  assert.ok(real.length >= 1 && real.length <= 8);
  for (let i = 1; i < real.length; i++) assert.ok(real[i - 1].usedMemory >= real[i].usedMemory);
});

test('names are shown with their control characters escaped; --json keeps them exact', () => {
  const escaped = '\\x1b[2J\\x1b]0;owned\\x07line\\nnext\\x7f\\x9b31m';
  const r = runCase('evil-names', []);
  assert.equal(r.status, 0, r.stderr);
  assert.doesNotMatch(r.stdout, /[\x00-\x09\x0b-\x1f\x7f-\x9f]/, 'no raw control character');
  for (const title of ['Host', 'Disks', 'Network', 'Processes', 'Graphics']) {
    const block = r.stdout.split('\n\n').find((b) => b.startsWith(title));
    assert.ok(block.includes(escaped.slice(0, 12)), `${title}:\n${block}`);
  }
  assert.ok(r.stdout.includes(`time zone ${escaped.slice(0, 12)}`));
  // JSON escapes them too (JSON.stringify leaves DEL and C1 raw); parsed, they are exact.
  for (const args of [['--json'], ['tree', '--json'], ['processes', '--json']]) {
    const { stdout } = runCase('evil-names', args);
    assert.doesNotMatch(stdout, /[\x00-\x09\x0b-\x1f\x7f-\x9f]/, args.join(' '));
    assert.match(stdout, /\\u007f\\u009b31m/, args.join(' '));
  }
  assert.equal(JSON.parse(runCase('evil-names', ['--json']).stdout).host.hostName, EVIL);
  assert.equal(JSON.parse(runCase('evil-names', ['tree', '--json']).stdout).subList[2].subList[0].name,
    TREE.subList[2].subList[0].name);
  const tree = runCase('evil-names', ['tree']);
  assert.ok(tree.stdout.startsWith(`${escaped}1(1)\n`), tree.stdout);
});

test('a real process named to take over the terminal is escaped in the tree', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'system-info-cli-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  // The name a process shows is the file name of its program.
  const name = '\x1b[2Jev\nil\x9b';
  const program = path.join(dir, name);
  fs.copyFileSync('/bin/sleep', program);
  fs.chmodSync(program, 0o755);
  const child = spawn(program, ['30'], { stdio: 'ignore' });
  t.after(() => child.kill());
  await new Promise((resolve) => child.on('spawn', resolve));
  const tree = run(['tree', String(process.pid)]);
  assert.equal(tree.status, 0, tree.stderr);
  assert.ok(tree.stdout.includes(`\\x1b[2Jev\\nil\\x9b(${child.pid})`), tree.stdout);
  assert.doesNotMatch(tree.stdout, /[\x1b\x9b]/);
  const json = JSON.parse(run(['tree', String(process.pid), '--json']).stdout);
  assert.ok(json.subList.some((p) => p.pid === child.pid && p.name === name), 'exact in JSON');
});

test('tree prints the process tree', () => {
  const r = run(['tree', String(process.pid)]);
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, new RegExp(`^\\S+\\(${process.pid}\\)\\n`));
  assert.match(r.stdout, /[└├]─ \S+\(\d+\)/, 'its own child, the CLI, is below it');
  const whole = run(['tree']);
  assert.match(whole.stdout, /^\S+\(1\)\n/);
  assert.equal(JSON.parse(run(['tree', '1', '--json']).stdout).pid, 1);
  const known = runCase('evil-names', ['tree']);
  assert.deepEqual(lines(known.stdout).map((l) => l.replace(/\\x1b.*m(\d+)\(\d+\)$/, '$1')), [
    '1', '├─ 2', '│  ├─ 5', '│  └─ 6', '│     ├─ 9', '│     └─ 10', '├─ 3', '│  └─ 7', '└─ 4', '   └─ 8',
  ]);
});

test('a fork chain 3,000 deep: tree, its JSON, processes and the whole screen', { timeout: 600000 }, async (t) => {
  const { pid, stop } = await startForkChain(3000);
  t.after(stop);
  const json = run(['tree', String(pid), '--json']);
  assert.equal(json.status, 0, json.stderr);
  let depth = 1;
  for (let p = JSON.parse(json.stdout); p.subList && p.subList.length > 0; p = p.subList[0]) depth++;
  assert.equal(depth, 3000);
  const text = run(['tree', String(pid)]);
  assert.equal(text.status, 0, text.stderr);
  assert.match(lines(text.stdout).at(-1), /└─ sleep\(\d+\)$/);
  for (const args of [['processes'], ['processes', '--json'], ['--json'], []]) {
    const r = run(args);
    assert.equal(r.status, 0, `${args.join(' ')}: ${r.stderr}`);
  }
});

test('a process that does not exist is an error, as with ps -p', () => {
  for (const args of [['tree', '4294967295'], ['tree', '99999999', '--json']]) {
    const r = run(args);
    assert.equal(r.status, 1, args.join(' '));
    assert.equal(r.stdout, '');
    assert.equal(r.stderr, `system-info: no process ${args[1]}\n`);
  }
});

test('help, version and bad options', () => {
  const help = run(['--help']);
  assert.equal(help.status, 0);
  assert.match(help.stdout, /^Usage: system-info/);
  assert.equal(run(['--version']).stdout, `${version}\n`);
  for (const args of [['build', '--help'], ['build', '-h']]) {
    const r = run(args);
    assert.equal(r.status, 0, args.join(' '));
    assert.match(r.stdout, /^Usage: system-info build\n[^]*apt-get install cmake make g\+\+/);
  }
  for (const args of [['--bogus'], ['nonsense'], ['cpu', 'memory'], ['tree', '1', '2'], ['build', '--bogus']]) {
    const r = run(args);
    assert.equal(r.status, 2, args.join(' '));
    assert.equal(r.stdout, '');
    assert.match(r.stderr, /^system-info: [^\n]+\n$/, 'one line');
  }
});

test('a bad interval is named as one', () => {
  const cases = [
    [['--watch', 'abc'], 'abc'], [['--watch', '-1'], '-1'], [['memory', '--watch', '0.1'], '0.1'],
    [['--watch=0'], '0'], [['--watch='], ''], [['--watch', '1e9'], '1e9'], [['--watch', 'Infinity'], 'Infinity'],
  ];
  for (const [args, value] of cases) {
    const r = run(args);
    assert.equal(r.status, 2, args.join(' '));
    assert.equal(r.stdout, '');
    assert.equal(r.stderr,
      `system-info: --watch takes a number of seconds from 0.5 to 86400, not '${value}' (try --help)\n`, args.join(' '));
  }
});

test('every line fits 80 columns', () => {
  for (const args of [[], ['network'], ['disk'], ['processes'], ['host']]) {
    const r = run(args);
    assert.equal(r.status, 0, r.stderr);
    const wide = lines(r.stdout).filter((l) => columns(l) > 80);
    assert.deepEqual(wide, [], args.join(' '));
  }
  // A narrower screen moves figures to the next line rather than cutting them.
  const narrow = run(['network'], { COLUMNS: '50' });
  const interfaces = info.getNetworkInfo().filter((n) => n.name.length <= 15);
  assert.deepEqual(lines(narrow.stdout).filter((l) => columns(l) > 50 || l.endsWith('…')), []);
  assert.ok((narrow.stdout.match(/^ {12}sent \S+ \S+ {2}received \S+ \S+$/gm) || []).length >= interfaces.length,
    narrow.stdout);
  // Long names are cut, not wrapped.
  const evil = runCase('evil-names', []);
  assert.deepEqual(lines(evil.stdout).filter((l) => columns(l) > 80), []);
  // In colour, only the tool's own colour codes are escape sequences, and they take no columns.
  const colour = runCase('tty,evil-names', []);
  assert.match(colour.stdout, /\x1b\[1mHost/);
  const plain = lines(colour.stdout).map((l) => l.replace(/\x1b\[[0-9;]*m/g, ''));
  assert.deepEqual(plain.filter((l) => columns(l) > 80 || l.includes('\x1b')), []);
});

test('a long address list ends in "+N more"', { skip: process.getuid() !== 0 && 'needs root for a namespace' }, () => {
  // A private network namespace whose loopback has many addresses.
  const adds = Array.from({ length: 20 }, (_, i) => `ip addr add 10.9.0.${i + 1}/32 dev lo`).join(' && ');
  const r = spawnSync('unshare', ['-n', 'sh', '-c', `ip link set lo up && ${adds} && "$0" "$1" network`,
    process.execPath, cli], { ...sync, env: childEnv({}) });
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(lines(r.stdout).filter((l) => columns(l) > 80), []);
  const more = /^ {12}127\.0\.0\.1\/8 10\.9\.0\.1\/32 .* \+(\d+) more {2}00:00:00:00:00:00$/m.exec(r.stdout);
  assert.ok(more, r.stdout);
  const listed = more[0].trim().split(' ').filter((w) => /\/\d+$/.test(w)).length;
  assert.equal(listed + Number(more[1]), 22, 'the shown and the counted make up the whole list');
});

test('a reader that closes the pipe ends the tool quietly', async () => {
  for (const args of [['tree'], ['--watch', '0.5']]) {
    const r = await new Promise((resolve) => {
      const child = spawn(process.execPath, [cli, ...args], { stdio: ['ignore', 'pipe', 'pipe'], env: childEnv({}) });
      let stderr = '';
      child.stderr.on('data', (chunk) => { stderr += chunk; });
      // Close the pipe before the first screen is written, as `| head -0` would.
      child.stdout.destroy();
      child.on('close', (code, signal) => resolve({ code, signal, stderr }));
    });
    assert.deepEqual(r, { code: 0, signal: null, stderr: '' }, args.join(' '));
  }
});

test('--watch refreshes until interrupted and gives the terminal back', async () => {
  const piped = await watch(['memory', '--watch', '0.5'], { screen: /^Memory /m, screens: 2 });
  assert.equal(piped.signal, null);
  assert.equal(piped.code, 0);
  assert.ok((piped.stdout.match(/^Memory /gm) || []).length >= 2, piped.stdout);
  assert.doesNotMatch(piped.stdout, /\x1b/, 'a pipe gets no cursor movement');

  const terminal = await watch(['memory', '--watch', '0.5'], { cases: 'tty', screen: /\x1b\[J/, screens: 2 });
  assert.equal(terminal.code, 0, terminal.stderr);
  assert.ok(terminal.stdout.startsWith('\x1b[?1049h\x1b[?25l'), 'alternate screen, cursor hidden');
  assert.ok(terminal.stdout.endsWith('\x1b[?25h\x1b[?1049l'), 'cursor and screen given back');
});

test('a refresh that fails prints one line, restores the cursor and exits 1', async () => {
  const r = await watch(['memory', '--watch', '0.5'], { cases: 'tty,failing-refresh' });
  assert.equal(r.code, 1);
  assert.equal(r.stderr, 'system-info: GenericFailure: Failed to read /proc/meminfo: Input/output error\n');
  assert.equal((r.stdout.match(/Memory /g) || []).length, 1, 'the first screen only');
  assert.ok(r.stdout.endsWith('\x1b[?25h\x1b[?1049l'), JSON.stringify(r.stdout.slice(-20)));
});

test('--json --watch writes one object per line', async () => {
  const r = await watch(['memory', '--json', '--watch', '0.5'], { screen: /\n/, screens: 2 });
  assert.equal(r.code, 0, r.stderr);
  const objects = lines(r.stdout).map((l) => JSON.parse(l));
  assert.ok(objects.length >= 2, r.stdout);
  for (const o of objects) assert.deepEqual(Object.keys(o), Object.keys(info.getMemoryInfo()));
  // An interval given as the section that follows is not taken for one.
  const next = await watch(['--watch', 'memory', '--json'], { screen: /\n/ });
  assert.equal(next.code, 0, next.stderr);
  assert.deepEqual(Object.keys(JSON.parse(lines(next.stdout)[0])), Object.keys(info.getMemoryInfo()));
});

// A real terminal of a fixed size: tmux with a server of this test's own.
const hasTmux = spawnSync('sh', ['-c', 'command -v tmux']).status === 0;
test('--watch draws one screen that fits the terminal, in place, and again on resize',
  { skip: !hasTmux && 'needs tmux' }, async (t) => {
    const socket = `system-info-test-${process.pid}`;
    const tmux = (...args) => spawnSync('tmux', ['-L', socket, ...args], { encoding: 'utf8' });
    const env = Object.entries(childEnv({})).filter(([k]) => !/^(TMUX|TERM|COLUMNS|LINES|NO_COLOR|FORCE_COLOR)$/.test(k));
    const command = `env ${env.map(([k, v]) => `${k}=${JSON.stringify(v)}`).join(' ')} ` +
      `${JSON.stringify(process.execPath)} ${JSON.stringify(cli)} --watch 0.5`;
    assert.equal(tmux('new-session', '-d', '-s', 'w', '-x', '80', '-y', '30', command).status, 0);
    t.after(() => tmux('kill-server'));
    const screen = () => tmux('capture-pane', '-p', '-t', 'w').stdout.replace(/\n+$/, '').split('\n');
    const history = () => Number(tmux('display', '-p', '-t', 'w', '#{history_size}').stdout);
    // Waits for a screen that passes `check`, for as long as a busy machine needs.
    const until = async (check, what) => {
      let last = [];
      for (const started = Date.now(); Date.now() - started < 60000;) {
        last = screen();
        if (check(last)) return last;
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
      assert.fail(`${what}:\n${last.join('\n')}`);
    };
    const shows = (lines, titles) => titles.every((title) => lines.some((l) => l.startsWith(`${title} `)));
    const first = await until((l) => shows(l, ['Host', 'Processor', 'Memory']), 'the first screen at 80x30');
    assert.ok(first.length <= 30, `${first.length} rows`);
    for (const line of first) assert.ok(columns(line) <= 80, line);
    // Several refreshes later the terminal's scrollback has not grown.
    const uptime = first.find((l) => /up \d/.test(l));
    await until((l) => l.find((x) => /up \d/.test(x)) !== uptime, 'a refresh');
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.equal(history(), 0, 'scrollback grew');
    assert.equal(tmux('resize-window', '-t', 'w', '-x', '60', '-y', '20').status, 0);
    const small = await until((l) => l.length <= 20 && l.every((x) => columns(x) <= 60) &&
      shows(l, ['Host', 'Processor', 'Memory']) && l.some((x) => x.includes('…')), 'the screen at 60x20');
    assert.ok(small.length <= 20);
    assert.equal(history(), 0, 'scrollback grew after the resize');
  });

test('colour as users set it: FORCE_COLOR forces it into a pipe, NO_COLOR and FORCE_COLOR=0 turn it off, ' +
  'a dumb terminal gets none', () => {
  const terminal = { SYSTEM_INFO_CLI_CASE: 'tty', TERM: 'xterm' };
  const cases = [
    [{}, false],
    [{ FORCE_COLOR: '1' }, true],
    [{ FORCE_COLOR: '' }, true],
    [{ FORCE_COLOR: '1', NO_COLOR: '1' }, true],
    [{ FORCE_COLOR: '0' }, false],
    [{ FORCE_COLOR: 'false' }, false],
    [{ NO_COLOR: '1' }, false],
    [terminal, true],
    [{ ...terminal, NO_COLOR: '1' }, false],
    [{ ...terminal, TERM: 'dumb' }, false],
    [{ ...terminal, TERM: 'dumb', FORCE_COLOR: '1' }, true],
  ];
  for (const [env, coloured] of cases) {
    const base = childEnv({});
    delete base.FORCE_COLOR;
    delete base.NO_COLOR;
    const r = spawnSync(process.execPath, ['-r', preload, cli, 'memory'],
      { encoding: 'utf8', env: { ...base, ...env } });
    assert.equal(r.status, 0, r.stderr);
    assert.equal(/\x1b\[/.test(r.stdout), coloured, JSON.stringify(env));
  }
});

test('--watch on a dumb terminal writes one screen after another, without cursor movement', async () => {
  const r = await watch(['memory', '--watch', '0.5'], { cases: 'tty', env: { TERM: 'dumb' }, screen: /^Memory /m, screens: 2 });
  assert.equal(r.code, 0, r.stderr);
  assert.ok((r.stdout.match(/^Memory /gm) || []).length >= 1, r.stdout);
  assert.doesNotMatch(r.stdout, /\x1b/);
});

test('--watch at 80x24 keeps the top processes, giving up addresses and blank lines first', async () => {
  const r = await watch(['--watch', '0.5'], { cases: 'tty,crowded', screen: /\x1b\[J/ });
  assert.equal(r.code, 0, r.stderr);
  const screen = /\x1b\[H([^]*?)\x1b\[J/.exec(r.stdout)[1].split('\n').map((l) => l.replace(/\x1b\[[0-9;]*[mK]/g, ''));
  assert.ok(screen.length <= 24, `${screen.length} rows`);
  const header = screen.findIndex((l) => /^Processes +PID/.test(l));
  assert.ok(header > 0, screen.join('\n'));
  const rows = screen.slice(header + 1).filter((l) => /^ +\d+ +\S+ \S+ +[\d.]+ +[\d:-]+ +\S/.test(l));
  assert.ok(rows.length >= 3, screen.join('\n'));
  assert.ok(screen.some((l) => /10 processes in the tree of pid 1/.test(l)), screen.join('\n'));
  assert.ok(!screen.some((l) => l.includes('10.0.0.1')), 'the addresses gave way');
});

test('--watch gives the terminal back when stopped or quit, and takes it again when continued', async (t) => {
  // No core file from the quit.
  const child = spawn('sh', ['-c', 'ulimit -c 0 && exec "$@"', 'sh', process.execPath, '-r', preload, cli,
    'memory', '--watch', '0.5'], { stdio: ['ignore', 'pipe', 'pipe'], env: childEnv({ SYSTEM_INFO_CLI_CASE: 'tty' }) });
  t.after(() => child.kill('SIGKILL'));
  let stdout = '';
  child.stdout.on('data', (chunk) => { stdout += chunk; });
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const state = () => fs.readFileSync(`/proc/${child.pid}/stat`, 'utf8').replace(/^.*\) /s, '')[0];
  // Polls, for as long as a busy machine needs.
  const until = async (check, what) => {
    for (const started = Date.now(); Date.now() - started < 60000;) {
      if (check()) return;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.fail(`${what}: ${JSON.stringify(stdout.slice(-80))}`);
  };
  const restored = '\x1b[?25h\x1b[?1049l';
  await until(() => /Memory /.test(stdout), 'the first screen');
  child.kill('SIGTSTP');
  await until(() => state() === 'T', 'stopped');
  // What it wrote before stopping may still be on its way through the pipe.
  await until(() => stdout.endsWith(restored), 'the terminal given back when stopped');
  const before = stdout.length;
  child.kill('SIGCONT');
  await until(() => /Memory /.test(stdout.slice(before)), 'redrawn after SIGCONT');
  assert.ok(stdout.slice(before).startsWith('\x1b[?1049h\x1b[?25l'), JSON.stringify(stdout.slice(before, before + 40)));
  child.kill('SIGQUIT');
  assert.deepEqual(await ended, { code: null, signal: 'SIGQUIT' });
  assert.ok(stdout.endsWith(restored), JSON.stringify(stdout.slice(-40)));
});
