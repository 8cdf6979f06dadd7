'use strict';
// edac: memory controllers' error counts, in total and per chip-select row.
const { figureCollector } = require('./common');

const TABLE = {
  ce: ['node_edac_correctable_errors_total', 'Total correctable memory errors.', 'counter'],
  ue: ['node_edac_uncorrectable_errors_total', 'Total uncorrectable memory errors.', 'counter'],
  csrow_ce: ['node_edac_csrow_correctable_errors_total', 'Total correctable memory errors for this csrow.', 'counter'],
  csrow_ue: ['node_edac_csrow_uncorrectable_errors_total', 'Total uncorrectable memory errors for this csrow.',
    'counter'],
};

module.exports = figureCollector(TABLE);
