'use strict';
// bonding: configured and active slaves per bonding master.
const { figureCollector } = require('./common');

const TABLE = {
  slaves: ['node_bonding_slaves', 'Number of configured slaves per bonding interface.', 'gauge'],
  active: ['node_bonding_active', 'Number of active slaves per bonding interface.', 'gauge'],
};

module.exports = figureCollector(TABLE);
