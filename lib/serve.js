'use strict';
// `system-info serve`: the exposition text over HTTP for a Prometheus server
// to scrape. One read of the machine per scrape; nothing is cached, so every
// scrape sees the figures of its own moment.
const http = require('http');
const { prometheus, unsupportedPlatform } = require('./metrics');

const DEFAULT_LISTEN = '127.0.0.1:9464';
const CONTENT_TYPE = 'text/plain; version=0.0.4; charset=utf-8';
const USAGE = `Usage: system-info serve [--listen HOST:PORT]

Answers GET /metrics with this machine's metrics in the Prometheus text
format, until SIGINT or SIGTERM.

Options:
  --listen HOST:PORT  where to listen (default ${DEFAULT_LISTEN}; [::1]:PORT for IPv6)
  -h, --help          this text`;

class UsageError extends Error {}

// "HOST:PORT" or "[IPv6]:PORT" into its parts.
function parseListen(text) {
  const match = /^(?:\[([^\]]+)\]|([^:[\]]+)):(\d{1,5})$/.exec(text);
  const port = match ? Number(match[3]) : NaN;
  if (!match || port > 65535) throw new UsageError(`--listen takes HOST:PORT, not '${text}'`);
  return { host: match[1] ?? match[2], port };
}

function parseArgs(argv) {
  let listen = DEFAULT_LISTEN;
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '-h' || arg === '--help') return { help: true };
    if (arg === '--listen') {
      if (i + 1 >= argv.length) throw new UsageError('--listen needs HOST:PORT');
      listen = argv[++i];
    } else if (arg.startsWith('--listen=')) {
      listen = arg.slice('--listen='.length);
    } else {
      throw new UsageError(`unexpected argument '${arg}'`);
    }
  }
  return { help: false, ...parseListen(listen) };
}

function logError(text) {
  process.stderr.write(`system-info serve: ${text}\n`);
}

function handle(request, response) {
  const path = request.url.split('?', 1)[0];
  if (path !== '/metrics') {
    response.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
    response.end('Not found: the metrics are at /metrics\n');
    return;
  }
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    response.writeHead(405, { Allow: 'GET, HEAD', 'Content-Type': 'text/plain; charset=utf-8' });
    response.end('Method not allowed\n');
    return;
  }
  let body;
  try {
    body = prometheus();
  } catch (error) {
    logError(`${request.method} ${path}: ${error.message}`);
    response.writeHead(500, { 'Content-Type': 'text/plain; charset=utf-8' });
    response.end(`${error.message}\n`);
    return;
  }
  response.writeHead(200, { 'Content-Type': CONTENT_TYPE, 'Content-Length': Buffer.byteLength(body) });
  response.end(request.method === 'HEAD' ? undefined : body);
}

// Starts the server; resolves with it once it listens.
function start({ host, port }) {
  const server = http.createServer(handle);
  server.on('clientError', (error, socket) => {
    logError(`client error: ${error.message}`);
    if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
    else socket.destroy();
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      server.on('error', (error) => logError(error.message));
      resolve(server);
    });
  });
}

// The CLI entry: returns an exit code when done at once, else null while the
// server runs.
function main(argv) {
  let opts;
  try {
    opts = parseArgs(argv);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    process.stderr.write(`system-info serve: ${error.message}\n${USAGE}\n`);
    return 2;
  }
  if (opts.help) {
    process.stdout.write(`${USAGE}\n`);
    return 0;
  }
  const unsupported = unsupportedPlatform();
  if (unsupported) {
    process.stderr.write(`system-info serve: ${unsupported.code}: ${unsupported.message}\n`);
    return 1;
  }
  start(opts).then((server) => {
    const stop = () => {
      server.close(() => process.exit(0));
      server.closeAllConnections();
    };
    // Before the announcement, so that whoever waits for it can stop us.
    process.once('SIGINT', stop);
    process.once('SIGTERM', stop);
    const { address, port } = server.address();
    const shown = address.includes(':') ? `[${address}]` : address;
    process.stdout.write(`system-info serve: listening on http://${shown}:${port}/metrics\n`);
  }, (error) => {
    logError(`cannot listen on ${opts.host}:${opts.port}: ${error.message}`);
    process.exitCode = 1;
  });
  return null;
}

module.exports = { main, start, parseArgs, CONTENT_TYPE };
