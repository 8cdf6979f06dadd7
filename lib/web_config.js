'use strict';
// `--web.config.file`: TLS, basic authentication and response headers in the
// file format the Prometheus exporters share (the exporter toolkit's), so one
// file serves the node exporter and us. The YAML parser and bcrypt are loaded
// only here, when such a file is given.
const fs = require('fs');
const path = require('path');
const tls = require('tls');
const crypto = require('crypto');

class WebConfigError extends Error {}

// What a key may hold; a key of the exporter toolkit's format that this
// server does not implement is refused by name rather than ignored.
const TOP_KEYS = ['tls_server_config', 'http_server_config', 'basic_auth_users'];
const TLS_KEYS = ['cert_file', 'key_file', 'client_auth_type', 'client_ca_file', 'min_version', 'max_version'];
const HTTP_KEYS = ['headers', 'http2'];
const UNSUPPORTED = new Set(['rate_limit', 'tls_server_config.cert', 'tls_server_config.key',
  'tls_server_config.client_ca', 'tls_server_config.cipher_suites', 'tls_server_config.curve_preferences',
  'tls_server_config.prefer_server_cipher_suites', 'tls_server_config.client_allowed_sans']);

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

const BCRYPT_HASH = /^\$2[abxy]?\$(\d\d)\$[./A-Za-z0-9]{53}$/;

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

function readNamedFile(dir, file, key) {
  const full = path.resolve(dir, file);
  try {
    return fs.readFileSync(full);
  } catch (error) {
    return fail(key, `cannot read ${full}: ${error.code ?? error.message}`);
  }
}

function tlsVersion(object, name, fallback) {
  const value = text(object, name, `tls_server_config.${name}`) ?? fallback;
  if (!Object.hasOwn(TLS_VERSIONS, value)) {
    fail(`tls_server_config.${name}`, `must be one of ${Object.keys(TLS_VERSIONS).join(', ')}, not '${value}'`);
  }
  return TLS_VERSIONS[value];
}

function tlsOptions(raw, dir) {
  const c = mapping(raw, 'tls_server_config');
  checkKeys(c, TLS_KEYS, 'tls_server_config');
  const certFile = text(c, 'cert_file', 'tls_server_config.cert_file');
  const keyFile = text(c, 'key_file', 'tls_server_config.key_file');
  const caFile = text(c, 'client_ca_file', 'tls_server_config.client_ca_file');
  const authName = text(c, 'client_auth_type', 'tls_server_config.client_auth_type');
  // As the exporters: TLS is on when any of these is set.
  if (certFile === null && keyFile === null && caFile === null && authName === null) return null;
  if (certFile === null) fail('tls_server_config.cert_file', 'is missing');
  if (keyFile === null) fail('tls_server_config.key_file', 'is missing');
  const auth = CLIENT_AUTH[authName ?? 'NoClientCert'];
  if (auth === undefined) {
    fail('tls_server_config.client_auth_type', `must be one of ${Object.keys(CLIENT_AUTH).join(', ')}, not '${authName}'`);
  }
  if (caFile !== null && !auth.request) {
    fail('tls_server_config.client_ca_file', 'is set but client_auth_type asks for no client certificate');
  }
  if (auth.verify && caFile === null) {
    fail('tls_server_config.client_ca_file', `is needed to verify client certificates (client_auth_type ${authName})`);
  }
  const minVersion = tlsVersion(c, 'min_version', 'TLS12');
  const maxVersion = tlsVersion(c, 'max_version', 'TLS13');
  if (VERSION_ORDER.indexOf(minVersion) > VERSION_ORDER.indexOf(maxVersion)) {
    fail('tls_server_config.min_version', 'is above max_version');
  }
  const options = {
    cert: readNamedFile(dir, certFile, 'tls_server_config.cert_file'),
    key: readNamedFile(dir, keyFile, 'tls_server_config.key_file'),
    minVersion,
    maxVersion,
    requestCert: auth.request,
    // Verification is ours to judge after the handshake where a missing or
    // unverified certificate may still be let in.
    rejectUnauthorized: auth.require && auth.verify,
  };
  if (caFile !== null) options.ca = readNamedFile(dir, caFile, 'tls_server_config.client_ca_file');
  try {
    tls.createSecureContext(options);
  } catch (error) {
    fail('tls_server_config', `the certificate, key or client CA cannot be used: ${error.message}`);
  }
  return { options, clientAuth: auth };
}

function headerSet(raw) {
  const c = mapping(raw, 'http_server_config');
  checkKeys(c, HTTP_KEYS, 'http_server_config');
  if (c.http2 !== undefined && c.http2 !== null) {
    if (typeof c.http2 !== 'boolean') fail('http_server_config.http2', 'must be true or false');
    // The exporters' default is true; HTTP/1.1 is what we speak either way.
    if (c.http2) fail('http_server_config.http2', 'system-info serve speaks HTTP/1.1 only: set it to false');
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
  return headers;
}

function userSet(raw) {
  const users = new Map();
  for (const [name, hash] of Object.entries(mapping(raw, 'basic_auth_users'))) {
    const key = `basic_auth_users.${name}`;
    if (typeof hash !== 'string' || !BCRYPT_HASH.test(hash)) fail(key, 'must be a bcrypt hash ($2y$10$...)');
    if (name.includes(':')) fail(key, 'a user name cannot hold a colon');
    users.set(name, hash);
  }
  return users;
}

// Reads and checks the file; throws WebConfigError naming the key at fault.
function loadWebConfig(file) {
  let source;
  try {
    source = fs.readFileSync(file, 'utf8');
  } catch (error) {
    throw new WebConfigError(`cannot read ${file}: ${error.code ?? error.message}`);
  }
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
  return {
    tls: tlsOptions(top.tls_server_config, path.dirname(path.resolve(file))),
    headers: headerSet(top.http_server_config),
    authenticator: users.size > 0 ? makeAuthenticator(users) : null,
  };
}

// Basic authentication against the bcrypt hashes. Every check that reaches
// bcrypt costs the same: an unknown user is compared with a hash of the same
// cost, so neither the time nor the answer tells a user name from a wrong
// password. A seen (user, password) pair is remembered, keyed by an HMAC with
// a key of this process (no password is kept), so a scraper pays bcrypt once
// and a right and a wrong pair seen before answer equally fast.
function makeAuthenticator(users) {
  const bcrypt = require('bcryptjs');
  const cost = Math.max(...[...users.values()].map((h) => Number(BCRYPT_HASH.exec(h)[1])));
  const dummy = bcrypt.hashSync(crypto.randomBytes(16).toString('hex'), cost);
  const secret = crypto.randomBytes(32);
  const seen = new Map();
  const SEEN_LIMIT = 256;

  return async function authenticate(header) {
    const m = /^Basic +([A-Za-z0-9+/=]+) *$/i.exec(header ?? '');
    if (!m) return false;
    const decoded = Buffer.from(m[1], 'base64').toString('utf8');
    const colon = decoded.indexOf(':');
    if (colon < 0) return false;
    const user = decoded.slice(0, colon);
    const password = decoded.slice(colon + 1);
    const hash = users.get(user);
    const key = crypto.createHmac('sha256', secret).update(user).update('\0').update(password).digest('base64');
    let ok = seen.get(key);
    if (ok === undefined) {
      ok = (await bcrypt.compare(password, hash ?? dummy)) && hash !== undefined;
      if (seen.size >= SEEN_LIMIT) seen.delete(seen.keys().next().value);
      seen.set(key, ok);
    }
    return ok;
  };
}

module.exports = { loadWebConfig, WebConfigError };
