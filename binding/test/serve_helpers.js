'use strict';
// Starting `system-info serve` as a child process and asking it things, for
// the tests of the metrics entry and of serve itself.
const http = require('http');
const https = require('https');
const fs = require('fs');
const path = require('path');
const { spawn, execFileSync } = require('child_process');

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
// "user:password"; `raw` keeps the body as bytes.
function request(port, { method = 'GET', path: p = '/metrics', ca = null, auth, cert, key, headers, raw = false } = {}) {
  return new Promise((resolve, reject) => {
    const options = { host: '127.0.0.1', port, method, path: p, agent: false, auth, headers };
    const req = (ca ? https : http).request(ca ? { ...options, ca, cert, key } : options, (res) => {
      const chunks = [];
      res.on('data', (d) => { chunks.push(d); });
      res.on('end', () => {
        const body = Buffer.concat(chunks);
        resolve({ status: res.statusCode, headers: res.headers, body: raw ? body : body.toString('utf8') });
      });
    });
    req.on('error', reject);
    req.end();
  });
}

// A CA, a server certificate for 127.0.0.1 and a client certificate, made by
// openssl in `dir`.
function makeCertificates(dir) {
  const ssl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  ssl('req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.crt', '-subj', '/CN=serve test CA', '-days', '2');
  fs.writeFileSync(path.join(dir, 'server.ext'), 'subjectAltName=IP:127.0.0.1\n');
  fs.writeFileSync(path.join(dir, 'client.ext'), 'subjectAltName=DNS:scraper.example\n');
  for (const name of ['server', 'client']) {
    ssl('req', ...ec, '-keyout', `${name}.key`, '-out', `${name}.csr`, '-subj', `/CN=${name}`);
    ssl('x509', '-req', '-in', `${name}.csr`, '-CA', 'ca.crt', '-CAkey', 'ca.key', '-CAcreateserial',
      '-out', `${name}.crt`, '-days', '2', '-extfile', `${name}.ext`);
  }
  const read = (f) => fs.readFileSync(path.join(dir, f));
  return { ca: read('ca.crt'), clientCert: read('client.crt'), clientKey: read('client.key') };
}

module.exports = { startServe, request, makeCertificates, bin, root };
