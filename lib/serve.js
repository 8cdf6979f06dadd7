'use strict';
// `system-info serve`: the exposition text over HTTP, HTTPS or HTTP/2 for a
// Prometheus server to scrape, with the node exporter's flags, and a page at
// `/` that charts it. A read of the machine is taken on the metrics module's
// reader threads, so a volume that does not answer holds neither other
// requests nor signals; scrapes that come during a read share it, and nothing
// is kept after, so every later scrape sees the figures of its own moment.
const http = require('http');
const zlib = require('zlib');
const metrics = require('./metrics');

const DEFAULT_LISTEN = '127.0.0.1:9464';
const DEFAULT_TELEMETRY_PATH = '/metrics';
const DEFAULT_MAX_REQUESTS = 40;
const CONTENT_TYPE = 'text/plain; version=0.0.4; charset=utf-8';
const USAGE = `Usage: system-info serve [--web.listen-address HOST:PORT]... [--web.config.file FILE] [OPTION]...

Answers GET /metrics with this machine's metrics in the Prometheus text
format, and GET / with a page charting them, until SIGINT or SIGTERM. The
flags are the Prometheus node exporter's.

Options:
  --web.listen-address HOST:PORT, --listen HOST:PORT
                          where to listen, repeatable (default ${DEFAULT_LISTEN};
                          [::1]:PORT for IPv6, :PORT for every address)
  --web.telemetry-path PATH
                          the path of the metrics (default ${DEFAULT_TELEMETRY_PATH})
  --web.max-requests N    scrapes answered at once, the rest get 503
                          (default ${DEFAULT_MAX_REQUESTS}; 0 for no limit)
  --web.config.file FILE  TLS, basic authentication and headers, in the file
                          format the Prometheus exporters share
  --web.disable-exporter-metrics
                          leave out the process_* metrics of serve itself
  --log.level LEVEL       debug, info, warn or error (default info)
  --log.format FORMAT     logfmt or json (default: plain lines)
  --path.procfs DIR, --path.sysfs DIR, --path.rootfs DIR, --path.udev.data DIR
                          where the host's /proc, /sys, / and udev data are
                          (default /proc, /sys, / and /run/udev/data)
  --collector.NAME, --no-collector.NAME
                          turn a collector on or off
  --collector.disable-defaults
                          only the collectors turned on by --collector.NAME
  --collector.filesystem.mount-points-exclude REGEX
  --collector.filesystem.fs-types-exclude REGEX
  --collector.netdev.device-include REGEX
  --collector.netdev.device-exclude REGEX
  --collector.diskstats.device-exclude REGEX
  --collector.textfile.directory DIR
                          as the node exporter's
  -h, --help              this text

GET /metrics?collect[]=cpu&collect[]=meminfo answers with those collectors only.`;

// A client has this long to send its request head (the TLS handshake
// included), and the server holds at most this many connections: a few slow
// or idle clients cannot tie it up.
const HEADER_TIMEOUT_MS = 10_000;
const MAX_CONNECTIONS = 512;
// Client faults (malformed requests, timeouts, refused handshakes, refused
// connections) reach the log at most once in this time, then as a count.
const CLIENT_LOG_INTERVAL_MS = 60_000;

class UsageError extends Error {}

// "HOST:PORT", "[IPv6]:PORT", or ":PORT" for every address (host null).
function parseListen(text, flag = '--web.listen-address') {
  const match = /^(?:\[([^\]]+)\]|([^:[\]]*)):(\d{1,5})$/.exec(text);
  const port = match ? Number(match[3]) : NaN;
  if (!match || port > 65535) throw new UsageError(`${flag} takes HOST:PORT, not '${text}'`);
  return { host: match[1] ?? (match[2] === '' ? null : match[2]), port };
}

const LOG_LEVELS = ['debug', 'info', 'warn', 'error'];
const LOG_FORMATS = ['logfmt', 'json'];

// Flags with a value, by the name of the value; the regular expressions are
// the collectors' device and mount choices.
const VALUE_FLAGS = {
  '--listen': 'HOST:PORT', '--web.listen-address': 'HOST:PORT', '--web.telemetry-path': 'PATH',
  '--web.max-requests': 'N', '--web.config.file': 'FILE', '--log.level': 'LEVEL', '--log.format': 'FORMAT',
  '--path.procfs': 'DIR', '--path.sysfs': 'DIR', '--path.rootfs': 'DIR', '--path.udev.data': 'DIR',
  '--collector.filesystem.mount-points-exclude': 'REGEX', '--collector.filesystem.fs-types-exclude': 'REGEX',
  '--collector.netdev.device-include': 'REGEX', '--collector.netdev.device-exclude': 'REGEX',
  '--collector.diskstats.device-exclude': 'REGEX', '--collector.textfile.directory': 'DIR',
};
const SWITCHES = ['--collector.disable-defaults', '--web.disable-exporter-metrics'];
// The node exporter's flag families: a flag of theirs that is not
// implemented here is named as such rather than as a stray argument.
const EXPORTER_FLAG = /^--(no-)?(web|log|path|runtime|collector|collectors)\./;
const COLLECTOR_NAME = /^[a-z_]+$/;

// The collectors the metrics library knows, when it says.
function knownCollectors() {
  return Array.isArray(metrics.collectorNames) ? metrics.collectorNames : null;
}

// A collector name of a flag or of collect[]; the text of the fault, or null.
function collectorFault(name) {
  const known = knownCollectors();
  if (known !== null) return known.includes(name) ? null : `'${name}' is not a collector of system-info serve (it has ${known.join(', ')})`;
  return COLLECTOR_NAME.test(name) ? null : `'${name}' is not a collector name`;
}

function regexSource(flag, value) {
  try {
    new RegExp(value);
  } catch (error) {
    throw new UsageError(`${flag} takes a regular expression: ${error.message}`);
  }
  return value;
}

function switchValue(arg, value) {
  if (value === undefined || value === 'true') return true;
  if (value === 'false') return false;
  throw new UsageError(`${arg} takes no value but true or false`);
}

function parseArgs(argv) {
  const values = {};
  const listen = [];
  const collectors = new Map();
  const switches = {};
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '-h' || arg === '--help') return { help: true };
    const eq = arg.indexOf('=');
    const name = eq > 0 ? arg.slice(0, eq) : arg;
    const given = eq > 0 ? arg.slice(eq + 1) : undefined;
    if (Object.hasOwn(VALUE_FLAGS, name)) {
      let value = given;
      if (value === undefined) {
        if (i + 1 >= argv.length) throw new UsageError(`${name} needs ${VALUE_FLAGS[name]}`);
        value = argv[++i];
      }
      if (name === '--listen' || name === '--web.listen-address') listen.push(parseListen(value, name));
      else values[name] = value;
      continue;
    }
    if (SWITCHES.includes(name)) {
      switches[name] = switchValue(arg, given);
      continue;
    }
    const collector = /^--(no-)?collector\.([^.]+)$/.exec(name);
    if (collector !== null && collector[2] !== 'disable-defaults') {
      const fault = collectorFault(collector[2]);
      if (fault !== null) throw new UsageError(`${name}: ${fault}`);
      const on = switchValue(arg, given);
      collectors.set(collector[2], collector[1] ? !on : on);
      continue;
    }
    if (EXPORTER_FLAG.test(name)) throw new UsageError(`${name} is a node exporter flag that system-info serve does not implement`);
    throw new UsageError(`unexpected argument '${arg}'`);
  }
  if (listen.length === 0) listen.push(parseListen(DEFAULT_LISTEN));

  const telemetryPath = values['--web.telemetry-path'] ?? DEFAULT_TELEMETRY_PATH;
  if (!/^\/[\x21-\x7e]*$/.test(telemetryPath) || /[?#]/.test(telemetryPath)) {
    throw new UsageError(`--web.telemetry-path takes a path starting with /, not '${telemetryPath}'`);
  }
  const maxText = values['--web.max-requests'] ?? String(DEFAULT_MAX_REQUESTS);
  if (!/^\d{1,9}$/.test(maxText)) throw new UsageError(`--web.max-requests takes a whole number, not '${maxText}'`);
  const logLevel = values['--log.level'] ?? 'info';
  if (!LOG_LEVELS.includes(logLevel)) throw new UsageError(`--log.level takes one of ${LOG_LEVELS.join(', ')}, not '${logLevel}'`);
  const logFormat = values['--log.format'] ?? null;
  if (logFormat !== null && !LOG_FORMATS.includes(logFormat)) {
    throw new UsageError(`--log.format takes one of ${LOG_FORMATS.join(', ')}, not '${logFormat}'`);
  }
  if (values['--collector.netdev.device-include'] !== undefined && values['--collector.netdev.device-exclude'] !== undefined) {
    throw new UsageError('--collector.netdev.device-include and --collector.netdev.device-exclude cannot both be given');
  }
  return {
    help: false,
    listen,
    // The first address, as a single-address caller knows it.
    host: listen[0].host,
    port: listen[0].port,
    telemetryPath,
    maxRequests: Number(maxText),
    webConfigFile: values['--web.config.file'] ?? null,
    logLevel,
    logFormat,
    metricsOptions: metricsOptions(values, collectors, switches),
  };
}

// The one options object the metrics library takes, from the flags.
function metricsOptions(values, collectors, switches) {
  const regex = (flag) => (values[flag] === undefined ? undefined : regexSource(flag, values[flag]));
  const options = {
    procfs: values['--path.procfs'] ?? '/proc',
    sysfs: values['--path.sysfs'] ?? '/sys',
    rootfs: values['--path.rootfs'] ?? '/',
    udevData: values['--path.udev.data'] ?? '/run/udev/data',
    collectors: {
      enable: [...collectors].filter(([, on]) => on).map(([name]) => name),
      disable: [...collectors].filter(([, on]) => !on).map(([name]) => name),
      disableDefaults: switches['--collector.disable-defaults'] === true,
    },
    processFamilies: switches['--web.disable-exporter-metrics'] !== true,
  };
  const group = (fields) => {
    const picked = Object.fromEntries(Object.entries(fields).filter(([, v]) => v !== undefined));
    return Object.keys(picked).length > 0 ? picked : undefined;
  };
  const filesystem = group({ mountPointsExclude: regex('--collector.filesystem.mount-points-exclude'),
    fsTypesExclude: regex('--collector.filesystem.fs-types-exclude') });
  const netdev = group({ deviceInclude: regex('--collector.netdev.device-include'),
    deviceExclude: regex('--collector.netdev.device-exclude') });
  const diskstats = group({ deviceExclude: regex('--collector.diskstats.device-exclude') });
  const textfile = group({ directory: values['--collector.textfile.directory'] });
  if (filesystem) options.filesystem = filesystem;
  if (netdev) options.netdev = netdev;
  if (diskstats) options.diskstats = diskstats;
  if (textfile) options.textfile = textfile;
  return options;
}

// Control characters (a file's or a client's text quoted in a message)
// written as escapes, so a line stays one line and moves no terminal.
function escapeControls(text) {
  return String(text).replace(/[\x00-\x1f\x7f-\x9f]/g, (c) => `\\x${c.charCodeAt(0).toString(16).padStart(2, '0')}`);
}

// The log on stderr: plain lines by default, or the exporters' logfmt or
// JSON, each with its level; lines below the level are left out.
class Logger {
  constructor({ level = 'info', format = null, out = (line) => process.stderr.write(line) } = {}) {
    this.threshold = LOG_LEVELS.indexOf(level);
    this.format = format;
    this.out = out;
  }

  enabled(level) {
    return LOG_LEVELS.indexOf(level) >= this.threshold;
  }

  log(level, message) {
    if (!this.enabled(level)) return;
    const msg = escapeControls(message);
    const time = new Date().toISOString();
    if (this.format === 'json') {
      this.out(`${JSON.stringify({ time, level, source: 'system-info serve', msg })}\n`);
    } else if (this.format === 'logfmt') {
      this.out(`time=${time} level=${level} source="system-info serve" msg="${msg.replace(/["\\]/g, '\\$&')}"\n`);
    } else {
      this.out(`system-info serve: ${msg}\n`);
    }
  }
}

let logger = new Logger();

function logLine(text, level = 'warn') {
  logger.log(level, text);
}

// The first client fault (or collector failure) of a quiet minute is written
// at once; the later ones are counted and written as one line when the
// minute is over.
class ClientLog {
  constructor(write = logLine, interval = CLIENT_LOG_INTERVAL_MS, what = 'client error') {
    this.write = write;
    this.interval = interval;
    this.what = what;
    this.lastWrite = -Infinity;
    this.counts = new Map();
    this.timer = null;
  }

  note(kind, detail) {
    const now = Date.now();
    if (this.timer === null && now - this.lastWrite >= this.interval) {
      this.lastWrite = now;
      this.write(`${this.what}: ${kind}${detail ? ` (${detail})` : ''}`);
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
    this.write(`${total} more ${this.what}${total === 1 ? '' : 's'} in the last minute: ${kinds}`);
  }

  stop() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

// A client that hangs up early is no fault of anyone's, whether the end of
// its connection reaches the parser as an error or as the end of a head cut
// short (HPE_INVALID_EOF_STATE).
const HUNG_UP = new Set(['ECONNRESET', 'EPIPE', 'ECONNABORTED', 'HPE_INVALID_EOF_STATE']);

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

// Whether the client takes gzip: named in Accept-Encoding with a weight
// above 0, or a `*` that is.
function acceptsGzip(header) {
  if (typeof header !== 'string') return false;
  let star = false;
  for (const part of header.toLowerCase().split(',')) {
    const [coding, ...params] = part.trim().split(';');
    const q = params.map((p) => /^\s*q=([0-9.]+)\s*$/.exec(p)).find(Boolean);
    const weight = q ? Number(q[1]) : 1;
    if (coding.trim() === 'gzip') return weight > 0;
    if (coding.trim() === '*') star = weight > 0;
  }
  return star;
}

// One read of the machine and one text for the scrapes that come while it
// is under way: a storm of scrapes costs one read and one body (and one
// gzip of it), not one each. Nothing is kept once the read is done, so every
// later scrape sees the figures of its own moment.
class Scrapes {
  constructor(options, read = metrics.prometheusBufferAsync) {
    // A collector that fails costs its own families and is told in the log,
    // at most once a minute: a source that stays broken would fill it.
    const failures = new ClientLog((line) => logLine(line, 'error'), CLIENT_LOG_INTERVAL_MS, 'collector failure');
    this.options = { ...options, onCollectorError: (name, message) => failures.note(name, message) };
    this.read = read;
    this.pending = new Map();
  }

  // `include` is the collect[] list, or null for every collector.
  body(include) {
    const key = include === null ? '' : JSON.stringify([...new Set(include)].sort());
    let entry = this.pending.get(key);
    if (entry === undefined) {
      const options = include === null ? this.options : { ...this.options, include: [...new Set(include)] };
      entry = { text: null, gzipped: null };
      entry.text = Promise.resolve().then(() => this.read(options))
        .then((body) => (Buffer.isBuffer(body) ? body : Buffer.from(body, 'utf8')));
      entry.gzipped = () => {
        if (entry.gzip === undefined) entry.gzip = entry.text.then((b) => new Promise((resolve, reject) => {
          zlib.gzip(b, (error, out) => (error ? reject(error) : resolve(out)));
        }));
        return entry.gzip;
      };
      this.pending.set(key, entry);
      const done = () => { if (this.pending.get(key) === entry) this.pending.delete(key); };
      entry.text.then(done, done);
    }
    return entry;
  }
}

// The collect[] names of a query, or null when there are none.
function collectFilter(url) {
  const query = url.indexOf('?');
  if (query < 0) return null;
  const names = new URLSearchParams(url.slice(query + 1)).getAll('collect[]');
  return names.length > 0 ? names : null;
}

function makeHandler({ headers = {}, authenticator = null, telemetryPath = DEFAULT_TELEMETRY_PATH,
  maxRequests = DEFAULT_MAX_REQUESTS, metricsOptions = {}, read } = {}) {
  const scrapes = new Scrapes(metricsOptions, read);
  const page = require('./serve_page').page(telemetryPath);
  let inFlight = 0;
  const handle = async (request, response) => {
    for (const [name, value] of Object.entries(headers)) response.setHeader(name, value);
    // Authentication guards every path, the 404s included.
    if (authenticator !== null) {
      // Whatever goes wrong in a check is a refusal, never an open door or
      // a dropped connection that tells one user from another.
      const verdict = await authenticator(request.headers.authorization).catch(() => 'denied');
      if (verdict === 'busy') {
        // Too many new credentials being checked: try again shortly.
        text(response, 429, 'Too many credential checks under way, try again later\n', { 'Retry-After': '1' });
        return;
      }
      if (verdict !== 'ok') {
        text(response, 401, 'Unauthorized\n', { 'WWW-Authenticate': 'Basic realm="system-info"' });
        return;
      }
    }
    const path = request.url.split('?', 1)[0];
    const isMetrics = path === telemetryPath;
    if (!isMetrics && path !== '/') {
      text(response, 404, `Not found: the metrics are at ${telemetryPath}\n`);
      return;
    }
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      text(response, 405, 'Method not allowed\n', { Allow: 'GET, HEAD' });
      return;
    }
    if (!isMetrics) {
      const pageHeaders = { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': page.body.length };
      // A Content-Security-Policy of the web config file wins.
      if (response.getHeader('Content-Security-Policy') === undefined) pageHeaders['Content-Security-Policy'] = page.csp;
      response.writeHead(200, pageHeaders);
      response.end(request.method === 'HEAD' ? undefined : page.body);
      return;
    }
    const include = collectFilter(request.url);
    const fault = include?.map(collectorFault).find((f) => f !== null);
    if (fault) {
      text(response, 400, `collect[]: ${fault}\n`);
      return;
    }
    if (maxRequests > 0 && inFlight >= maxRequests) {
      text(response, 503, `Limit of concurrent requests reached (${maxRequests}), try again later.\n`);
      return;
    }
    inFlight += 1;
    response.once('close', () => { inFlight -= 1; });
    const entry = scrapes.body(include);
    const gzip = acceptsGzip(request.headers['accept-encoding']);
    let body;
    try {
      body = await (gzip ? entry.gzipped() : entry.text);
    } catch (error) {
      logLine(`${request.method} ${path}: ${error.message}`, 'error');
      text(response, 500, `${error.message}\n`);
      return;
    }
    const answer = { 'Content-Type': CONTENT_TYPE, 'Content-Length': body.length, Vary: 'Accept-Encoding' };
    if (gzip) answer['Content-Encoding'] = 'gzip';
    response.writeHead(200, answer);
    response.end(request.method === 'HEAD' ? undefined : body);
  };
  // Nothing a request does may end the server.
  return (request, response) => {
    if (logger.enabled('debug')) {
      response.once('finish', () => logLine(`${request.method} ${request.url} ${response.statusCode}`, 'debug'));
    }
    handle(request, response).catch((error) => {
      logLine(`${request.method} ${request.url.split('?', 1)[0]}: ${error.message}`, 'error');
      response.destroy();
    });
  };
}

// A TLS connection whose client certificate the policy refuses once the
// handshake is done (Node rejects only the require-and-verify case itself).
function refusedCertificate(socket, clientAuth) {
  if (!clientAuth.request) return null;
  const given = Object.keys(socket.getPeerCertificate() ?? {}).length > 0;
  if (!given) return clientAuth.require ? 'no client certificate' : null;
  if (clientAuth.verify && !socket.authorized) return `client certificate not trusted: ${socket.authorizationError}`;
  if (clientAuth.allowedSans) {
    // As the exporters: any DNS name, email address, IP address or URI of
    // the certificate's subject alternative names, exactly.
    const names = (socket.getPeerCertificate().subjectaltname ?? '').split(/, /)
      .map((entry) => entry.replace(/^(DNS|email|IP Address|URI):/, ''));
    if (!clientAuth.allowedSans.some((allowed) => names.includes(allowed))) return 'client certificate name not allowed';
  }
  return null;
}

function isLoopback(address) {
  return /^127\./.test(address) || address === '::1' || /^::ffff:127\./i.test(address);
}

// The TCP socket under a request's socket (a TLS socket's is its _parent;
// an HTTP/2 request's is its session's).
function tcpSocket(socket) {
  return socket?._parent ?? socket;
}

// What a plain HTTP client on the TLS port is told, as the exporters tell it.
const PLAIN_ON_TLS = 'HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n' +
  'Client sent an HTTP request to an HTTPS server.\n';

// Starts the server on one address; resolves with it once it listens.
// `webConfig` is what loadWebConfig() returned, or nothing for plain HTTP;
// `handler` may be shared by the servers of several addresses, so that the
// request limit and the shared scrapes are the whole process's.
function start({ host, port, webConfig = null, log = new ClientLog(), handler = null, ...rest }) {
  const handle = handler ?? makeHandler({ ...webConfig, ...rest });
  const options = { headersTimeout: HEADER_TIMEOUT_MS, requestTimeout: HEADER_TIMEOUT_MS, connectionsCheckingInterval: 1000 };
  const tlsConfig = webConfig?.tls ?? null;
  let server;
  if (tlsConfig !== null) {
    const secure = { ...options, ...tlsConfig.options, handshakeTimeout: HEADER_TIMEOUT_MS };
    server = webConfig.http2 === false
      ? require('https').createServer(secure, handle)
      : require('http2').createSecureServer({ ...secure, allowHTTP1: true }, handle);
    server.on('secureConnection', (socket) => {
      const refused = refusedCertificate(socket, tlsConfig.clientAuth);
      if (refused !== null) {
        log.note('refused TLS client', refused);
        socket.destroy();
      }
    });
    server.on('tlsClientError', (error, socket) => {
      if (error.code === 'ERR_SSL_HTTP_REQUEST' && socket._parent?.writable) {
        log.note('plain HTTP request on the TLS port');
        socket._parent.end(PLAIN_ON_TLS);
        return;
      }
      socket.destroy();
      if (!HUNG_UP.has(error.code)) log.note('failed TLS handshake', error.code ?? error.message);
    });
  } else {
    server = http.createServer(options, handle);
  }
  // Connections by their TCP socket, oldest first, with the requests each
  // has in hand.
  const open = new Set();
  const busy = new WeakMap();
  server.on('request', (request, response) => {
    const socket = tcpSocket(request.socket);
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
    if (busy.get(tcpSocket(socket)) > 0) return;
    if (socket.writableEnded || typeof socket.write !== 'function' || socket.alpnProtocol === 'h2') {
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
  // Every connection, for a stop that does not wait on them (an HTTP/2
  // server has no closeAllConnections of its own).
  server.closeAllConnections = () => {
    for (const socket of open) socket.destroy();
  };
  server.once('close', () => log.stop());
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    const ready = () => {
      server.off('error', reject);
      server.on('error', (error) => logLine(error.message, 'error'));
      resolve(server);
    };
    if (host === null) server.listen(port, ready);
    else server.listen(port, host, ready);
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

function shownAddress({ host, port }) {
  const h = host === null ? '' : host.includes(':') ? `[${host}]` : host;
  return `${h}:${port}`;
}

// The CLI entry: returns an exit code when done at once, else null while the
// server runs.
function main(argv) {
  let opts;
  try {
    opts = parseArgs(argv);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    process.stderr.write(`system-info serve: ${escapeControls(error.message)} (system-info serve --help lists the options)\n`);
    return 2;
  }
  if (opts.help) {
    process.stdout.write(`${USAGE}\n`);
    return 0;
  }
  logger = new Logger({ level: opts.logLevel, format: opts.logFormat });
  const unsupported = metrics.unsupportedPlatform();
  if (unsupported) {
    logLine(`${unsupported.code}: ${unsupported.message}`, 'error');
    return 1;
  }
  let webConfig = null;
  if (opts.webConfigFile !== null) {
    const { loadWebConfig, WebConfigError } = require('./web_config');
    try {
      webConfig = loadWebConfig(opts.webConfigFile);
    } catch (error) {
      if (!(error instanceof WebConfigError)) throw error;
      logLine(`--web.config.file ${opts.webConfigFile}: ${error.message}`, 'error');
      return 1;
    }
    for (const warning of webConfig.warnings) logLine(`--web.config.file ${opts.webConfigFile}: warning: ${warning}`);
  }
  const log = new ClientLog();
  const handler = makeHandler({ ...webConfig, telemetryPath: opts.telemetryPath, maxRequests: opts.maxRequests,
    metricsOptions: opts.metricsOptions });
  Promise.allSettled(opts.listen.map((address) => start({ ...address, webConfig, log, handler }))).then((results) => {
    const servers = results.filter((r) => r.status === 'fulfilled').map((r) => r.value);
    const failed = results.findIndex((r) => r.status === 'rejected');
    if (failed >= 0) {
      logLine(`cannot listen on ${shownAddress(opts.listen[failed])}: ${results[failed].reason.message}`, 'error');
      for (const server of servers) server.close();
      for (const server of servers) server.closeAllConnections();
      process.exitCode = 1;
      return;
    }
    const stop = () => {
      let left = servers.length;
      for (const server of servers) {
        server.close(() => {
          left -= 1;
          if (left === 0) process.exit(0);
        });
        server.closeAllConnections();
      }
    };
    // Before the announcement, so that whoever waits for it can stop us.
    process.once('SIGINT', stop);
    process.once('SIGTERM', stop);
    for (const server of servers) {
      const { address, port } = server.address();
      const warning = exposureWarning(address, port, webConfig);
      if (warning !== null) logLine(warning);
      const shown = address.includes(':') ? `[${address}]` : address;
      const scheme = webConfig?.tls ? 'https' : 'http';
      process.stdout.write(`system-info serve: listening on ${scheme}://${shown}:${port}${opts.telemetryPath}\n`);
    }
  });
  return null;
}

module.exports = {
  main, start, parseArgs, makeHandler, acceptsGzip, Scrapes, Logger, ClientLog, UsageError, CONTENT_TYPE,
  HEADER_TIMEOUT_MS, MAX_CONNECTIONS, DEFAULT_MAX_REQUESTS,
};
