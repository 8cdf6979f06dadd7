'use strict';
// `system-info serve`: the exposition text over HTTP (or HTTPS) for a
// Prometheus server to scrape. One read of the machine per scrape, taken on
// the metrics module's reader threads, so a volume that does not answer holds
// neither other requests nor signals; nothing is cached, so every scrape sees
// the figures of its own moment.
const http = require('http');
const { prometheusAsync, unsupportedPlatform } = require('./metrics');

const DEFAULT_LISTEN = '127.0.0.1:9464';
const CONTENT_TYPE = 'text/plain; version=0.0.4; charset=utf-8';
const USAGE = `Usage: system-info serve [--listen HOST:PORT] [--web.config.file FILE]

Answers GET /metrics with this machine's metrics in the Prometheus text
format, until SIGINT or SIGTERM.

Options:
  --listen HOST:PORT      where to listen (default ${DEFAULT_LISTEN}; [::1]:PORT for IPv6)
  --web.config.file FILE  TLS, basic authentication and headers, in the file
                          format the Prometheus exporters share
  -h, --help              this text`;

// A client has this long to send its request head (the TLS handshake
// included), and the server holds at most this many connections: a few slow
// or idle clients cannot tie it up.
const HEADER_TIMEOUT_MS = 10_000;
const MAX_CONNECTIONS = 512;
// Client faults (malformed requests, timeouts, refused handshakes, refused
// connections) reach the log at most once in this time, then as a count.
const CLIENT_LOG_INTERVAL_MS = 60_000;

class UsageError extends Error {}

// "HOST:PORT" or "[IPv6]:PORT" into its parts.
function parseListen(text) {
  const match = /^(?:\[([^\]]+)\]|([^:[\]]+)):(\d{1,5})$/.exec(text);
  const port = match ? Number(match[3]) : NaN;
  if (!match || port > 65535) throw new UsageError(`--listen takes HOST:PORT, not '${text}'`);
  return { host: match[1] ?? match[2], port };
}

const OPTIONS = { '--listen': 'HOST:PORT', '--web.config.file': 'FILE' };

function parseArgs(argv) {
  const values = { '--listen': DEFAULT_LISTEN, '--web.config.file': null };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '-h' || arg === '--help') return { help: true };
    const eq = arg.indexOf('=');
    const name = eq > 0 ? arg.slice(0, eq) : arg;
    if (!Object.hasOwn(OPTIONS, name)) throw new UsageError(`unexpected argument '${arg}'`);
    if (eq > 0) {
      values[name] = arg.slice(eq + 1);
    } else {
      if (i + 1 >= argv.length) throw new UsageError(`${name} needs ${OPTIONS[name]}`);
      values[name] = argv[++i];
    }
  }
  return { help: false, ...parseListen(values['--listen']), webConfigFile: values['--web.config.file'] };
}

function logLine(text) {
  process.stderr.write(`system-info serve: ${text}\n`);
}

// The first client fault of a quiet minute is written at once; the later ones
// are counted and written as one line when the minute is over.
class ClientLog {
  constructor(write = logLine, interval = CLIENT_LOG_INTERVAL_MS) {
    this.write = write;
    this.interval = interval;
    this.lastWrite = -Infinity;
    this.counts = new Map();
    this.timer = null;
  }

  note(kind, detail) {
    const now = Date.now();
    if (this.timer === null && now - this.lastWrite >= this.interval) {
      this.lastWrite = now;
      this.write(`client error: ${kind}${detail ? ` (${detail})` : ''}`);
      return;
    }
    this.counts.set(kind, (this.counts.get(kind) ?? 0) + 1);
    if (this.timer === null) {
      this.timer = setTimeout(() => this.flush(), Math.max(0, this.lastWrite + this.interval - now));
      this.timer.unref();
    }
  }

  flush() {
    this.timer = null;
    if (this.counts.size === 0) return;
    const total = [...this.counts.values()].reduce((a, b) => a + b, 0);
    const kinds = [...this.counts].map(([kind, n]) => `${n} ${kind}`).join(', ');
    this.counts.clear();
    this.lastWrite = Date.now();
    this.write(`${total} more client error${total === 1 ? '' : 's'} in the last minute: ${kinds}`);
  }

  stop() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

// A client that hangs up early is no fault of anyone's.
const HUNG_UP = new Set(['ECONNRESET', 'EPIPE', 'ECONNABORTED']);

function clientFault(error) {
  if (error.code === 'ERR_HTTP_REQUEST_TIMEOUT') return { kind: 'request head not sent in time', status: 408 };
  if (error.code === 'HPE_HEADER_OVERFLOW') return { kind: 'request head too large', status: 431 };
  return { kind: 'malformed request', status: 400 };
}

const STATUS_TEXT = { 400: 'Bad Request', 408: 'Request Timeout', 431: 'Request Header Fields Too Large' };

// The answer to a client whose request never became one; a client that
// then keeps the connection open is cut off at the next idle timeout.
function refuse(socket, status) {
  socket.end(`HTTP/1.1 ${status} ${STATUS_TEXT[status]}\r\nConnection: close\r\n\r\n`);
}

function text(response, status, body, headers = {}) {
  response.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', ...headers });
  response.end(body);
}

function makeHandler({ headers = {}, authenticator = null } = {}) {
  const handle = async (request, response) => {
    for (const [name, value] of Object.entries(headers)) response.setHeader(name, value);
    // Authentication guards every path, the 404s included.
    if (authenticator !== null && !(await authenticator(request.headers.authorization))) {
      text(response, 401, 'Unauthorized\n', { 'WWW-Authenticate': 'Basic realm="system-info"' });
      return;
    }
    const path = request.url.split('?', 1)[0];
    if (path !== '/metrics') {
      text(response, 404, 'Not found: the metrics are at /metrics\n');
      return;
    }
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      text(response, 405, 'Method not allowed\n', { Allow: 'GET, HEAD' });
      return;
    }
    let body;
    try {
      body = await prometheusAsync();
    } catch (error) {
      logLine(`${request.method} ${path}: ${error.message}`);
      text(response, 500, `${error.message}\n`);
      return;
    }
    response.writeHead(200, { 'Content-Type': CONTENT_TYPE, 'Content-Length': Buffer.byteLength(body) });
    response.end(request.method === 'HEAD' ? undefined : body);
  };
  // Nothing a request does may end the server.
  return (request, response) => handle(request, response).catch((error) => {
    logLine(`${request.method} ${request.url.split('?', 1)[0]}: ${error.message}`);
    response.destroy();
  });
}

// A TLS connection whose client certificate the policy refuses once the
// handshake is done (Node rejects only the require-and-verify case itself).
function refusedCertificate(socket, clientAuth) {
  if (!clientAuth.request) return null;
  const given = Object.keys(socket.getPeerCertificate() ?? {}).length > 0;
  if (!given) return clientAuth.require ? 'no client certificate' : null;
  if (clientAuth.verify && !socket.authorized) return `client certificate not trusted: ${socket.authorizationError}`;
  return null;
}

function isLoopback(address) {
  return /^127\./.test(address) || address === '::1' || /^::ffff:127\./i.test(address);
}

// Starts the server; resolves with it once it listens. `webConfig` is what
// loadWebConfig() returned, or nothing for plain HTTP.
function start({ host, port, webConfig = null, log = new ClientLog() }) {
  const handler = makeHandler(webConfig ?? {});
  const options = { headersTimeout: HEADER_TIMEOUT_MS, requestTimeout: HEADER_TIMEOUT_MS, connectionsCheckingInterval: 1000 };
  const tlsConfig = webConfig?.tls ?? null;
  let server;
  if (tlsConfig !== null) {
    server = require('https').createServer({ ...options, ...tlsConfig.options, handshakeTimeout: HEADER_TIMEOUT_MS }, handler);
    server.on('secureConnection', (socket) => {
      const refused = refusedCertificate(socket, tlsConfig.clientAuth);
      if (refused !== null) {
        log.note('refused TLS client', refused);
        socket.destroy();
      }
    });
    server.on('tlsClientError', (error, socket) => {
      socket.destroy();
      if (!HUNG_UP.has(error.code)) log.note('failed TLS handshake', error.code ?? error.message);
    });
  } else {
    server = http.createServer(options, handler);
  }
  // Connections by their TCP socket (a TLS socket's is its _parent), oldest
  // first, with the requests each has in hand.
  const open = new Set();
  const busy = new WeakMap();
  server.on('request', (request, response) => {
    const socket = request.socket._parent ?? request.socket;
    busy.set(socket, (busy.get(socket) ?? 0) + 1);
    response.once('close', () => busy.set(socket, busy.get(socket) - 1));
  });
  // Over the limit, the oldest connection without a request in hand (a slow
  // or idle client) makes room, so that a flood of slow heads cannot lock a
  // scraper out; only when every one is busy is the new one refused.
  server.on('connection', (socket) => {
    open.add(socket);
    socket.once('close', () => open.delete(socket));
    if (open.size <= MAX_CONNECTIONS) return;
    for (const old of open) {
      if (!(busy.get(old) > 0)) {
        log.note(old === socket ? 'connection over the limit refused' : 'idle connection closed to make room');
        open.delete(old);
        old.destroy();
        return;
      }
    }
  });
  // A connection that sends nothing at all is not timed by the head limit:
  // one idle that long without a request in hand (a kept-alive one is closed
  // after 5 s) is refused as a late head. A scrape that waits on the machine
  // keeps its connection.
  server.setTimeout(HEADER_TIMEOUT_MS, (socket) => {
    if (busy.get(socket._parent ?? socket) > 0) return;
    if (socket.writableEnded) {
      socket.destroy();
      return;
    }
    log.note(clientFault({ code: 'ERR_HTTP_REQUEST_TIMEOUT' }).kind);
    refuse(socket, 408);
  });
  server.on('clientError', (error, socket) => {
    if (HUNG_UP.has(error.code) || !socket.writable) {
      socket.destroy();
      return;
    }
    const fault = clientFault(error);
    log.note(fault.kind, error.code);
    refuse(socket, fault.status);
  });
  server.once('close', () => log.stop());
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      server.on('error', (error) => logLine(error.message));
      resolve(server);
    });
  });
}

function exposureWarning(address, port, webConfig) {
  if (isLoopback(address)) return null;
  // Any certificate at all is no access control; one a CA vouches for is.
  const clientAuth = webConfig?.tls?.clientAuth;
  if (webConfig?.authenticator || (clientAuth?.require && clientAuth.verify)) return null;
  return `warning: ${address.includes(':') ? `[${address}]` : address}:${port} is open without authentication: ` +
    'anyone who reaches the port can read this machine\'s host name, kernel and OS release, processor times, ' +
    'memory, mount points, disk and network interface names and their traffic ' +
    '(--web.config.file with basic_auth_users or client certificates restricts it)';
}

// The CLI entry: returns an exit code when done at once, else null while the
// server runs.
function main(argv) {
  let opts;
  try {
    opts = parseArgs(argv);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    process.stderr.write(`system-info serve: ${error.message} (system-info serve --help lists the options)\n`);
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
  let webConfig = null;
  if (opts.webConfigFile !== null) {
    const { loadWebConfig, WebConfigError } = require('./web_config');
    try {
      webConfig = loadWebConfig(opts.webConfigFile);
    } catch (error) {
      if (!(error instanceof WebConfigError)) throw error;
      logLine(`--web.config.file ${opts.webConfigFile}: ${error.message}`);
      return 1;
    }
  }
  start({ ...opts, webConfig }).then((server) => {
    const stop = () => {
      server.close(() => process.exit(0));
      server.closeAllConnections();
    };
    // Before the announcement, so that whoever waits for it can stop us.
    process.once('SIGINT', stop);
    process.once('SIGTERM', stop);
    const { address, port } = server.address();
    const warning = exposureWarning(address, port, webConfig);
    if (warning !== null) logLine(warning);
    const shown = address.includes(':') ? `[${address}]` : address;
    const scheme = webConfig?.tls ? 'https' : 'http';
    process.stdout.write(`system-info serve: listening on ${scheme}://${shown}:${port}/metrics\n`);
  }, (error) => {
    logLine(`cannot listen on ${opts.host}:${opts.port}: ${error.message}`);
    process.exitCode = 1;
  });
  return null;
}

module.exports = { main, start, parseArgs, ClientLog, CONTENT_TYPE, HEADER_TIMEOUT_MS, MAX_CONNECTIONS };
