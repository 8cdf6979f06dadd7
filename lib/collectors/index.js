'use strict';
// The families of each collector of the native table, by the node exporter's
// name. Each is required by a literal path, so that bundlers find them.
module.exports = {
  bonding: require('./bonding'),
  cpufreq: require('./cpufreq'),
  dmi: require('./dmi'),
  edac: require('./edac'),
  hwmon: require('./hwmon'),
  infiniband: require('./infiniband'),
  ipvs: require('./ipvs'),
  nfs: require('./nfs'),
  nfsd: require('./nfsd'),
  powersupplyclass: require('./powersupplyclass'),
  rapl: require('./rapl'),
  schedstat: require('./schedstat'),
  textfile: require('./textfile'),
};
