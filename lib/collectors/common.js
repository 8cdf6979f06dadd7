'use strict';
// What every collector's families are made of: a family is
// { name, help, type, unit, samples: [{ labels, value, name? }] } (a sample's
// own name only for the _bucket, _sum and _count samples of a histogram or
// summary), empty families left out by the caller.

function family(name, help, type, unit, samples) {
  return { name, help, type, unit, samples };
}

function single(name, help, type, unit, value) {
  return value === null || value === undefined ? null : family(name, help, type, unit, [{ labels: {}, value }]);
}

// A label set as an object whose keys are all own properties (even one
// named __proto__): the read's figures come with one already; [[name,
// value], ...] (a parsed text file's samples, a snapshot made by hand) is
// turned into one.
function labelObject(labels) {
  return Array.isArray(labels) ? Object.fromEntries(labels) : labels;
}

// One label's value of a figure's label set in either form.
function labelValue(labels, name) {
  return Array.isArray(labels) ? labels.find(([n]) => n === name)?.[1] : labels[name];
}

// A table's rows by key, made once: the keys a read hands over are no
// property names yet, and a Map finds them without making them so.
const tableMaps = new WeakMap();
function tableMap(table) {
  let map = tableMaps.get(table);
  if (map === undefined) {
    const rows = new Map(Object.entries(table));
    map = (key) => rows.get(key);
    tableMaps.set(table, map);
  }
  return map;
}

// The families of a collector that hands over generic figures: `table` maps a
// figure's key to [name, help, type, unit] (an object, or a function of the
// key for families named by what the machine has); figures of one family
// name make one family, in the order they came. A key the table lacks is no
// family.
function figureFamilies(figures, table) {
  const byName = new Map();
  const describe = describer(table);
  for (const f of figures) {
    const description = describe(f.key);
    if (description === undefined) continue;
    const [name, help, type, unit = ''] = description;
    let fam = byName.get(name);
    if (fam === undefined) {
      fam = family(name, help, type, unit, []);
      byName.set(name, fam);
    }
    fam.samples.push({ labels: labelObject(f.labels), value: f.value });
  }
  return [...byName.values()];
}

// A collector whose families are its figures' by `table` alone, so that a
// scrape can write their text from the figures without the families
// (`table` is kept on the function for that).
function figureCollector(table) {
  const families = (outcome) => figureFamilies(outcome.figures, table);
  families.figureTable = table;
  return families;
}

// How a table describes a figure's key: [name, help, type, unit], or
// undefined for a key that is no family.
function describer(table) {
  return typeof table === 'function' ? table : tableMap(table);
}

module.exports = { family, single, labelObject, labelValue, figureFamilies, figureCollector, describer };
