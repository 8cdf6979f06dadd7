'use strict';
// A headless Chromium driven over the Chrome DevTools protocol, for the tests
// of pages: a WebSocket client just big enough for the protocol (Node 20 has
// none without a flag), and the browser started on 127.0.0.1 with a profile
// of its own and stopped by its id.
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const net = require('net');
const os = require('os');
const path = require('path');
const { spawn, spawnSync } = require('child_process');

function chromiumPath() {
  for (const name of ['chromium', 'chromium-browser']) {
    const r = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' });
    if (r.status === 0 && r.stdout.trim()) return r.stdout.trim();
  }
  return null;
}

// A WebSocket to `url` (ws:// only); `onText` gets each text message.
function connectWebSocket(url, onText) {
  const { hostname, port, pathname, search } = new URL(url);
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(port), hostname);
    const key = crypto.randomBytes(16).toString('base64');
    let buffer = Buffer.alloc(0);
    let open = false;
    let parts = [];
    socket.on('error', reject);
    socket.on('connect', () => {
      socket.write(`GET ${pathname}${search} HTTP/1.1\r\nHost: ${hostname}:${port}\r\nUpgrade: websocket\r\n` +
        `Connection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
    });
    const send = (opcode, payload) => {
      const mask = crypto.randomBytes(4);
      const n = payload.length;
      const head = n < 126 ? Buffer.from([0x80 | opcode, 0x80 | n])
        : n < 65536 ? Buffer.from([0x80 | opcode, 0x80 | 126, n >> 8, n & 255])
          : Buffer.concat([Buffer.from([0x80 | opcode, 0x80 | 127]), (() => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(n)); return b; })()]);
      const body = Buffer.from(payload);
      for (let i = 0; i < body.length; i++) body[i] ^= mask[i & 3];
      socket.write(Buffer.concat([head, mask, body]));
    };
    socket.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      if (!open) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        const head = buffer.subarray(0, end).toString('latin1');
        if (!/^HTTP\/1\.1 101 /.test(head)) {
          reject(new Error(`no WebSocket: ${head.split('\r\n')[0]}`));
          socket.destroy();
          return;
        }
        buffer = buffer.subarray(end + 4);
        open = true;
        resolve({
          send: (text) => send(1, Buffer.from(text, 'utf8')),
          close: () => { send(8, Buffer.alloc(0)); socket.end(); },
        });
      }
      // Frames from the server are not masked.
      for (;;) {
        if (buffer.length < 2) return;
        const opcode = buffer[0] & 15;
        const fin = (buffer[0] & 0x80) !== 0;
        let n = buffer[1] & 127;
        let at = 2;
        if (n === 126) {
          if (buffer.length < 4) return;
          n = buffer.readUInt16BE(2);
          at = 4;
        } else if (n === 127) {
          if (buffer.length < 10) return;
          n = Number(buffer.readBigUInt64BE(2));
          at = 10;
        }
        if (buffer.length < at + n) return;
        const payload = buffer.subarray(at, at + n);
        buffer = buffer.subarray(at + n);
        if (opcode === 9) send(10, payload);
        else if (opcode === 8) socket.end();
        else if (opcode === 1 || opcode === 0) {
          parts.push(payload);
          if (fin) {
            onText(Buffer.concat(parts).toString('utf8'));
            parts = [];
          }
        }
      }
    });
  });
}

function getJson(port, p) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: p, agent: false }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => { try { resolve(JSON.parse(body)); } catch (error) { reject(error); } });
    }).on('error', reject);
  });
}

// Starts Chromium; resolves with { send(method, params), on(event, fn),
// stop() } bound to its first page.
async function launch({ width = 1280, height = 900 } = {}) {
  const executable = chromiumPath();
  if (executable === null) throw new Error('chromium is not installed');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'serve-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-default-apps', '--no-default-browser-check',
    `--user-data-dir=${profile}`, '--remote-debugging-address=127.0.0.1', '--remote-debugging-port=0',
    `--window-size=${width},${height}`, ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), 'about:blank'];
  const child = spawn(executable, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  let log = '';
  const port = await new Promise((resolve, reject) => {
    child.stderr.on('data', (d) => {
      log += d;
      const m = /DevTools listening on ws:\/\/127\.0\.0\.1:(\d+)\//.exec(log);
      if (m) resolve(Number(m[1]));
    });
    child.once('error', reject);
    exited.then(() => reject(new Error(`chromium exited: ${log.slice(-2000)}`)));
  });
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) process.kill(child.pid, 'SIGTERM');
    await exited;
    fs.rmSync(profile, { recursive: true, force: true });
  };
  try {
    let page;
    for (;;) {
      page = (await getJson(port, '/json/list')).find((t) => t.type === 'page');
      if (page) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const pending = new Map();
    const listeners = new Map();
    let nextId = 1;
    const ws = await connectWebSocket(page.webSocketDebuggerUrl, (text) => {
      const message = JSON.parse(text);
      if (message.id !== undefined) {
        const p = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) p.reject(new Error(`${message.error.message}`));
        else p.resolve(message.result);
      } else {
        for (const fn of listeners.get(message.method) ?? []) fn(message.params);
      }
    });
    return {
      send(method, params = {}) {
        const id = nextId++;
        ws.send(JSON.stringify({ id, method, params }));
        return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
      },
      on(event, fn) {
        if (!listeners.has(event)) listeners.set(event, []);
        listeners.get(event).push(fn);
      },
      async stop() {
        ws.close();
        await stop();
      },
    };
  } catch (error) {
    await stop();
    throw error;
  }
}

module.exports = { launch, chromiumPath };
