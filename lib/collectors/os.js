'use strict';
// os: node_os_info and node_os_version from os-release.
const { family } = require('./common');

const OS_INFO_FIELDS = ['build_id', 'id', 'id_like', 'image_id', 'image_version', 'name', 'pretty_name', 'variant',
  'variant_id', 'version', 'version_codename', 'version_id'];

function families(outcome, s) {
  const os = new Map(s.osRelease);
  if (os.size === 0) return [];
  const labels = {};
  for (const field of OS_INFO_FIELDS) labels[field] = os.get(field.toUpperCase()) ?? '';
  const out = [family('node_os_info', `A metric with a constant '1' value labeled by ${OS_INFO_FIELDS.join(', ')}.`,
    'gauge', '', [{ labels, value: 1 }])];
  // The major.minor part of VERSION_ID; a rolling release without one has
  // no version series rather than a made-up 0.
  const version = /^\d+(\.\d+)?/.exec(os.get('VERSION_ID') ?? '');
  if (version) {
    out.push(family('node_os_version', 'Metric containing the major.minor part of the OS version.', 'gauge', '',
      [{ labels: { id: os.get('ID') ?? '', id_like: os.get('ID_LIKE') ?? '', name: os.get('NAME') ?? '' },
        value: Number(version[0]) }]));
  }
  return out;
}

module.exports = { families };
