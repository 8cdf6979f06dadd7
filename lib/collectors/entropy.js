'use strict';
// entropy: the entropy pool's fill and size.
const { single } = require('./common');

function families(outcome, s) {
  return [
    single('node_entropy_available_bits', 'Bits of available entropy.', 'gauge', '', s.entropyAvailableBits),
    single('node_entropy_pool_size_bits', 'Bits of entropy pool.', 'gauge', '', s.entropyPoolSizeBits),
  ];
}

module.exports = { families };
