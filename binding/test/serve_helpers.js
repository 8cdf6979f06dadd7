'use strict';
// Starting `system-info serve` as a child process and asking it things, for
// the tests of the metrics entry and of serve itself.
const http = require('http');
const https = require('https');
const path = require('path');
const { spawn } = require('child_process');

const root = path.resolve(__dirname, '../..');
const bin = path.join(root, 'bin', 'system-info.js');

// `wrap` runs the server under another command (unshare ...), which ends in
// running node with the arguments that follow it.
function startServe(args = ['--listen', '127.0.0.1:0'], { env = {}, wrap = [] } = {}) {
  const argv = [...wrap.slice(1), process.execPath, bin, 'serve', ...args];
  const child = spawn(wrap[0] ?? process.execPath, wrap.length > 0 ? argv : argv.slice(1),
    { cwd: root, stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  let stdout = '';
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const listening = new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      stdout += d;
      const m = /listening on https?:\/\/(?:\[[^\]]+\]|[^:/]+):(\d+)\//.exec(stdout);
      if (m) resolve(Number(m[1]));
    });
    exited.then(({ code }) => reject(new Error(`serve exited with ${code}: ${stderr}`)));
  });
  return { child, listening, exited, stdout: () => stdout, stderr: () => stderr };
}

// One request on a connection of its own; `ca` makes it HTTPS, `auth` is
// "user:password".
function request(port, { method = 'GET', path: p = '/metrics', ca = null, auth, cert, key } = {}) {
  return new Promise((resolve, reject) => {
    const options = { host: '127.0.0.1', port, method, path: p, agent: false, auth };
    const req = (ca ? https : http).request(ca ? { ...options, ca, cert, key } : options, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on('error', reject);
    req.end();
  });
}

module.exports = { startServe, request, bin, root };
