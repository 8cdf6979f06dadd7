'use strict';
// `--web.config.file`: TLS, basic authentication and response headers in the
// file format the Prometheus exporters share (the exporter toolkit's), so one
// file serves the node exporter and us. The YAML parser and bcrypt are loaded
// only here, when such a file is given.
const path = require('path');
const tls = require('tls');
const crypto = require('crypto');
const { readBoundedFile, FileRefused } = require('./files');

class WebConfigError extends Error {}

// What a key may hold; a key of the exporter toolkit's format that this
// server does not implement is refused by name rather than ignored.
const TOP_KEYS = ['tls_server_config', 'http_server_config', 'basic_auth_users'];
const TLS_KEYS = ['cert_file', 'key_file', 'client_auth_type', 'client_ca_file', 'min_version', 'max_version',
  'cipher_suites', 'prefer_server_cipher_suites', 'cert', 'key', 'client_ca', 'curve_preferences', 'client_allowed_sans'];
const HTTP_KEYS = ['headers', 'http2'];
const UNSUPPORTED = new Set(['rate_limit']);

// Go's names of the key exchange groups, as OpenSSL names them.
const GO_CURVES = { CurveP256: 'P-256', CurveP384: 'P-384', CurveP521: 'P-521', X25519: 'X25519' };

// The web config file and the TLS files it names are read whole; none of
// them is anywhere near this large.
const FILE_LIMIT = 1 << 20;

// Go's names of the TLS 1.0-1.2 cipher suites, as OpenSSL names them.
const GO_CIPHERS = {
  TLS_RSA_WITH_RC4_128_SHA: 'RC4-SHA',
  TLS_RSA_WITH_3DES_EDE_CBC_SHA: 'DES-CBC3-SHA',
  TLS_RSA_WITH_AES_128_CBC_SHA: 'AES128-SHA',
  TLS_RSA_WITH_AES_256_CBC_SHA: 'AES256-SHA',
  TLS_RSA_WITH_AES_128_CBC_SHA256: 'AES128-SHA256',
  TLS_RSA_WITH_AES_128_GCM_SHA256: 'AES128-GCM-SHA256',
  TLS_RSA_WITH_AES_256_GCM_SHA384: 'AES256-GCM-SHA384',
  TLS_ECDHE_ECDSA_WITH_RC4_128_SHA: 'ECDHE-ECDSA-RC4-SHA',
  TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA: 'ECDHE-ECDSA-AES128-SHA',
  TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA: 'ECDHE-ECDSA-AES256-SHA',
  TLS_ECDHE_RSA_WITH_RC4_128_SHA: 'ECDHE-RSA-RC4-SHA',
  TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA: 'ECDHE-RSA-DES-CBC3-SHA',
  TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA: 'ECDHE-RSA-AES128-SHA',
  TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA: 'ECDHE-RSA-AES256-SHA',
  TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256: 'ECDHE-ECDSA-AES128-SHA256',
  TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256: 'ECDHE-RSA-AES128-SHA256',
  TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256: 'ECDHE-RSA-AES128-GCM-SHA256',
  TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256: 'ECDHE-ECDSA-AES128-GCM-SHA256',
  TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384: 'ECDHE-RSA-AES256-GCM-SHA384',
  TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384: 'ECDHE-ECDSA-AES256-GCM-SHA384',
  TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256: 'ECDHE-RSA-CHACHA20-POLY1305',
  TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256: 'ECDHE-ECDSA-CHACHA20-POLY1305',
  // Go's older names of the last two.
  TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305: 'ECDHE-RSA-CHACHA20-POLY1305',
  TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305: 'ECDHE-ECDSA-CHACHA20-POLY1305',
};
// TLS 1.3's suites: Go takes their names and, as here, leaves them all on.
const TLS13_CIPHERS = ['TLS_AES_128_GCM_SHA256', 'TLS_AES_256_GCM_SHA384', 'TLS_CHACHA20_POLY1305_SHA256'];
// Without cipher_suites, what the exporters offer (Go's defaults): forward
// secrecy only, AES-GCM and ChaCha20 first, no static RSA key exchange, ARIA
// or CCM.
const DEFAULT_CIPHERS = ['ECDHE-ECDSA-AES128-GCM-SHA256', 'ECDHE-RSA-AES128-GCM-SHA256',
  'ECDHE-ECDSA-AES256-GCM-SHA384', 'ECDHE-RSA-AES256-GCM-SHA384', 'ECDHE-ECDSA-CHACHA20-POLY1305',
  'ECDHE-RSA-CHACHA20-POLY1305', 'ECDHE-ECDSA-AES128-SHA', 'ECDHE-RSA-AES128-SHA', 'ECDHE-ECDSA-AES256-SHA',
  'ECDHE-RSA-AES256-SHA'];

const TLS_VERSIONS = { TLS10: 'TLSv1', TLS11: 'TLSv1.1', TLS12: 'TLSv1.2', TLS13: 'TLSv1.3' };
const VERSION_ORDER = Object.values(TLS_VERSIONS);

// The client certificate policies, as Go's crypto/tls names them: whether a
// certificate is asked for, must be there, and must chain to client_ca_file.
const CLIENT_AUTH = {
  NoClientCert: { request: false, require: false, verify: false },
  RequestClientCert: { request: true, require: false, verify: false },
  RequireAnyClientCert: { request: true, require: true, verify: false },
  RequireClientCert: { request: true, require: true, verify: false }, // the older name of RequireAnyClientCert
  VerifyClientCertIfGiven: { request: true, require: false, verify: true },
  RequireAndVerifyClientCert: { request: true, require: true, verify: true },
};

// The headers the exporters let a file set, with their allowed values where
// the header has a fixed set.
const HEADERS = {
  'Strict-Transport-Security': null,
  'X-Content-Type-Options': ['nosniff'],
  'X-Frame-Options': ['deny', 'sameorigin'],
  'X-XSS-Protection': null,
  'Content-Security-Policy': null,
};

// What bcryptjs can check: revisions 2a, 2b and 2y, costs 4 to 31.
const BCRYPT_HASH = /^\$2[aby]\$(\d\d)\$[./A-Za-z0-9]{53}$/;
const MIN_COST = 4;
const MAX_COST = 31;

function fail(key, text) {
  throw new WebConfigError(`${key}: ${text}`);
}

function isMapping(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function mapping(value, key) {
  if (value === undefined || value === null) return {};
  if (!isMapping(value)) fail(key, 'must be a mapping');
  return value;
}

function checkKeys(object, allowed, prefix) {
  for (const name of Object.keys(object)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (UNSUPPORTED.has(key)) fail(key, 'is not supported by system-info serve');
    if (!allowed.includes(name)) fail(key, 'unknown key');
  }
}

function text(object, name, key) {
  const value = object[name];
  if (value === undefined || value === null || value === '') return null;
  if (typeof value !== 'string') fail(key, 'must be a string');
  return value;
}

function readFile(file) {
  try {
    return readBoundedFile(file, FILE_LIMIT);
  } catch (error) {
    throw new WebConfigError(`cannot read ${file}: ${error instanceof FileRefused ? error.message : error.code ?? error.message}`);
  }
}

function readNamedFile(dir, file, key) {
  try {
    return readFile(path.resolve(dir, file));
  } catch (error) {
    return fail(key, error.message);
  }
}

function cipherList(c, minVersion) {
  const key = 'tls_server_config.cipher_suites';
  if (c.cipher_suites === undefined || c.cipher_suites === null) return DEFAULT_CIPHERS;
  if (!Array.isArray(c.cipher_suites)) fail(key, 'must be a list of cipher suite names');
  const list = [];
  for (const name of c.cipher_suites) {
    if (TLS13_CIPHERS.includes(name)) continue;
    if (typeof name !== 'string' || !Object.hasOwn(GO_CIPHERS, name)) {
      fail(key, `unknown cipher suite '${name}' (Go's names, such as TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256)`);
    }
    list.push(GO_CIPHERS[name]);
  }
  if (list.length === 0 && minVersion !== 'TLSv1.3') {
    fail(key, 'names no suite for TLS 1.2 and below (TLS 1.3\'s cannot be chosen); set min_version: TLS13 instead');
  }
  return list;
}

// The number of certificates in a PEM file.
function certificateCount(pem) {
  const blocks = String(pem).match(/-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----/g) ?? [];
  let count = 0;
  for (const block of blocks) {
    try {
      new crypto.X509Certificate(block);
      count += 1;
    } catch {
      // Counted only when it parses.
    }
  }
  return count;
}

function tlsVersion(object, name, fallback) {
  const value = text(object, name, `tls_server_config.${name}`) ?? fallback;
  if (!Object.hasOwn(TLS_VERSIONS, value)) {
    fail(`tls_server_config.${name}`, `must be one of ${Object.keys(TLS_VERSIONS).join(', ')}, not '${value}'`);
  }
  return TLS_VERSIONS[value];
}

// A certificate, key or CA given by file (`name_file`) or inline (`name`):
// the bytes, or null when neither is set.
function material(c, dir, fileKey, inlineKey) {
  const file = text(c, fileKey, `tls_server_config.${fileKey}`);
  const inline = text(c, inlineKey, `tls_server_config.${inlineKey}`);
  if (file !== null && inline !== null) fail(`tls_server_config.${inlineKey}`, `and ${fileKey} cannot both be set`);
  if (inline !== null) return Buffer.from(inline, 'utf8');
  return file === null ? null : readNamedFile(dir, file, `tls_server_config.${fileKey}`);
}

function stringList(c, name) {
  const key = `tls_server_config.${name}`;
  if (c[name] === undefined || c[name] === null) return null;
  if (!Array.isArray(c[name]) || c[name].some((v) => typeof v !== 'string')) fail(key, 'must be a list of strings');
  return c[name];
}

function tlsOptions(raw, dir) {
  const c = mapping(raw, 'tls_server_config');
  checkKeys(c, TLS_KEYS, 'tls_server_config');
  const given = (name) => text(c, name, `tls_server_config.${name}`) !== null;
  const authName = text(c, 'client_auth_type', 'tls_server_config.client_auth_type');
  // As the exporters: TLS is on when any of these is set.
  if (!['cert_file', 'key_file', 'client_ca_file', 'cert', 'key', 'client_ca'].some(given) && authName === null) return null;
  const cert = material(c, dir, 'cert_file', 'cert');
  const key = material(c, dir, 'key_file', 'key');
  const ca = material(c, dir, 'client_ca_file', 'client_ca');
  if (cert === null) fail('tls_server_config.cert_file', 'is missing');
  if (key === null) fail('tls_server_config.key_file', 'is missing');
  const auth = CLIENT_AUTH[authName ?? 'NoClientCert'];
  if (auth === undefined) {
    fail('tls_server_config.client_auth_type', `must be one of ${Object.keys(CLIENT_AUTH).join(', ')}, not '${authName}'`);
  }
  if (ca !== null && !auth.request) {
    fail('tls_server_config.client_ca_file', 'is set but client_auth_type asks for no client certificate');
  }
  if (auth.verify && ca === null) {
    fail('tls_server_config.client_ca_file', `is needed to verify client certificates (client_auth_type ${authName})`);
  }
  const minVersion = tlsVersion(c, 'min_version', 'TLS12');
  const maxVersion = tlsVersion(c, 'max_version', 'TLS13');
  if (VERSION_ORDER.indexOf(minVersion) > VERSION_ORDER.indexOf(maxVersion)) {
    fail('tls_server_config.min_version', 'is above max_version');
  }
  if (c.prefer_server_cipher_suites !== undefined && c.prefer_server_cipher_suites !== null &&
    typeof c.prefer_server_cipher_suites !== 'boolean') {
    fail('tls_server_config.prefer_server_cipher_suites', 'must be true or false');
  }
  const curves = stringList(c, 'curve_preferences');
  for (const name of curves ?? []) {
    if (!Object.hasOwn(GO_CURVES, name)) {
      fail('tls_server_config.curve_preferences', `must name ${Object.keys(GO_CURVES).join(', ')}, not '${name}'`);
    }
  }
  const sans = stringList(c, 'client_allowed_sans');
  if (sans !== null && sans.length > 0 && !auth.verify) {
    fail('tls_server_config.client_allowed_sans', 'needs a client_auth_type that verifies certificates');
  }
  const options = {
    cert,
    key,
    minVersion,
    maxVersion,
    ciphers: [...TLS13_CIPHERS, ...cipherList(c, minVersion)].join(':'),
    honorCipherOrder: c.prefer_server_cipher_suites !== false,
    // A client may not renegotiate: each renegotiation is a full handshake
    // the server pays for.
    secureOptions: crypto.constants.SSL_OP_NO_RENEGOTIATION,
    requestCert: auth.request,
    // Verification is ours to judge after the handshake where a missing or
    // unverified certificate may still be let in.
    rejectUnauthorized: auth.require && auth.verify,
  };
  if (curves !== null && curves.length > 0) options.ecdhCurve = curves.map((name) => GO_CURVES[name]).join(':');
  if (ca !== null) {
    options.ca = ca;
    // No client could ever be verified against it.
    if (certificateCount(options.ca) === 0) fail('tls_server_config.client_ca_file', 'holds no certificate');
  }
  try {
    tls.createSecureContext(options);
  } catch (error) {
    fail('tls_server_config', `the certificate, key or client CA cannot be used: ${error.message}`);
  }
  const clientAuth = sans !== null && sans.length > 0 ? { ...auth, allowedSans: sans } : auth;
  return { options, clientAuth };
}

function headerSet(raw) {
  const c = mapping(raw, 'http_server_config');
  checkKeys(c, HTTP_KEYS, 'http_server_config');
  if (c.http2 !== undefined && c.http2 !== null) {
    if (typeof c.http2 !== 'boolean') fail('http_server_config.http2', 'must be true or false');
  }
  const headers = {};
  for (const [name, value] of Object.entries(mapping(c.headers, 'http_server_config.headers'))) {
    const key = `http_server_config.headers.${name}`;
    if (!Object.hasOwn(HEADERS, name)) fail(key, `cannot be set (only ${Object.keys(HEADERS).join(', ')})`);
    if (typeof value !== 'string' || /[\r\n\0]/.test(value)) fail(key, 'must be a one-line string');
    if (HEADERS[name] !== null && !HEADERS[name].includes(value)) {
      fail(key, `must be one of ${HEADERS[name].join(', ')}, not '${value}'`);
    }
    headers[name] = value;
  }
  // As the exporters: HTTP/2 beside HTTP/1.1 over TLS unless turned off.
  return { headers, http2: c.http2 !== false };
}

function userSet(raw) {
  const users = new Map();
  for (const [name, hash] of Object.entries(mapping(raw, 'basic_auth_users'))) {
    const key = `basic_auth_users.${name}`;
    const match = typeof hash === 'string' ? BCRYPT_HASH.exec(hash) : null;
    if (match === null) fail(key, 'must be a bcrypt hash of revision 2a, 2b or 2y ($2y$10$...)');
    const cost = Number(match[1]);
    if (cost < MIN_COST || cost > MAX_COST) fail(key, `has bcrypt cost ${cost}; bcrypt takes ${MIN_COST} to ${MAX_COST}`);
    if (name.includes(':')) fail(key, 'a user name cannot hold a colon');
    users.set(name, hash);
  }
  return users;
}

// Reads and checks the file; throws WebConfigError naming the key at fault.
function loadWebConfig(file) {
  const source = readFile(file).toString('utf8');
  const YAML = require('yaml');
  let doc;
  try {
    doc = YAML.parse(source);
  } catch (error) {
    // The first line names the fault and its place; the rest quotes the file.
    throw new WebConfigError(String(error.message).split('\n')[0].replace(/:$/, ''));
  }
  const top = mapping(doc, 'the file');
  checkKeys(top, TOP_KEYS, '');
  const users = userSet(top.basic_auth_users);
  const { headers, http2 } = headerSet(top.http_server_config);
  const warnings = [];
  const costs = [...new Set([...users.values()].map(costOf))].sort((a, b) => a - b);
  if (costs.length > 1) {
    warnings.push(`basic_auth_users have bcrypt costs ${costs.join(', ')}: a check of a user of a lower cost ` +
      'answers sooner than one of an unknown user, which tells their names apart (hash every password with one cost)');
  }
  return {
    tls: tlsOptions(top.tls_server_config, path.dirname(path.resolve(file))),
    headers,
    http2,
    authenticator: users.size > 0 ? makeAuthenticator(users) : null,
    warnings,
  };
}

function costOf(hash) {
  return Number(BCRYPT_HASH.exec(hash)[1]);
}

// A string bcrypt takes as a hash of the given cost, of no password anyone
// knows: checking a password against it costs what a real check does, and
// making it costs nothing (hashing a dummy of cost 31 would take days).
function dummyHash(cost) {
  const alphabet = './ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
  const salt = [...crypto.randomBytes(53)].map((b) => alphabet[b & 63]).join('');
  return `$2b$${String(cost).padStart(2, '0')}$${salt}`;
}

// Least recently used first; `limit` entries at most.
class Lru {
  constructor(limit) {
    this.limit = limit;
    this.map = new Map();
  }

  has(key) {
    if (!this.map.has(key)) return false;
    this.map.delete(key);
    this.map.set(key, true);
    return true;
  }

  add(key) {
    this.map.delete(key);
    this.map.set(key, true);
    if (this.map.size > this.limit) this.map.delete(this.map.keys().next().value);
  }
}

// Basic authentication against the bcrypt hashes; the authenticator answers
// 'ok', 'denied', or 'busy' when the check of a new pair cannot start now.
// The check of a new (user, password) pair runs on a bcrypt thread of
// `pool`; an unknown user is checked against a hash of the users' highest
// cost, so that neither the answer nor (with one cost) its time tells a user
// name from a wrong password. Pairs seen before are remembered, keyed by an
// HMAC with a key of this process (no password is kept): accepted ones where
// refused ones cannot push them out, so a scraper pays bcrypt once whatever
// others send, and a right and a wrong pair seen before answer equally fast.
function makeAuthenticator(users, { pool = null, remembered = 256 } = {}) {
  let threads = pool;
  const dummy = dummyHash(Math.max(...[...users.values()].map(costOf)));
  const secret = crypto.randomBytes(32);
  const accepted = new Lru(remembered);
  const refused = new Lru(remembered);

  return async function authenticate(header) {
    const m = /^Basic +([A-Za-z0-9+/=]+) *$/i.exec(header ?? '');
    if (!m) return 'denied';
    const decoded = Buffer.from(m[1], 'base64').toString('utf8');
    const colon = decoded.indexOf(':');
    if (colon < 0) return 'denied';
    const user = decoded.slice(0, colon);
    const password = decoded.slice(colon + 1);
    // The user's length first, so that no two pairs share a key.
    const key = crypto.createHmac('sha256', secret).update(`${Buffer.byteLength(user)}:`).update(user)
      .update(password).digest('base64');
    if (accepted.has(key)) return 'ok';
    if (refused.has(key)) return 'denied';
    const hash = users.get(user);
    if (threads === null) threads = new (require('./bcrypt_pool').BcryptPool)();
    const check = threads.check(password, hash ?? dummy);
    if (check === null) return 'busy';
    const ok = (await check) === true && hash !== undefined;
    (ok ? accepted : refused).add(key);
    return ok ? 'ok' : 'denied';
  };
}

module.exports = { loadWebConfig, makeAuthenticator, WebConfigError, GO_CIPHERS, DEFAULT_CIPHERS };
