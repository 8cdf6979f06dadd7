'use strict';
// The DLLs a Windows binary (PE32+) imports, read from its import and
// delay-import directories, so that a prebuilt binary can be checked on Linux
// without a Windows toolchain.
const fs = require('fs');

const IMPORT_DIRECTORY = 1;
const DELAY_IMPORT_DIRECTORY = 13;

function peImports(file) {
  const data = fs.readFileSync(file);
  const bad = (why) => new Error(`${file} is not a PE32+ image: ${why}`);
  if (data.length < 0x40 || data.readUInt16LE(0) !== 0x5a4d) throw bad('no MZ header');
  const pe = data.readUInt32LE(0x3c);
  if (pe + 24 > data.length || data.readUInt32LE(pe) !== 0x00004550) throw bad('no PE signature');
  const sectionCount = data.readUInt16LE(pe + 6);
  const optionalSize = data.readUInt16LE(pe + 20);
  const optional = pe + 24;
  if (data.readUInt16LE(optional) !== 0x20b) throw bad('not a 64-bit optional header');
  const directories = optional + 112;
  const sections = [];
  for (let i = 0, at = optional + optionalSize; i < sectionCount; i++, at += 40) {
    sections.push({ va: data.readUInt32LE(at + 12), size: Math.max(data.readUInt32LE(at + 8), data.readUInt32LE(at + 16)),
      raw: data.readUInt32LE(at + 20) });
  }
  const offsetOf = (rva) => {
    const s = sections.find((x) => rva >= x.va && rva < x.va + x.size);
    if (!s) throw bad(`address ${rva.toString(16)} lies in no section`);
    return rva - s.va + s.raw;
  };
  const nameAt = (rva) => {
    const start = offsetOf(rva);
    const end = data.indexOf(0, start);
    return data.toString('latin1', start, end < 0 ? data.length : end);
  };
  const names = (index, entrySize, nameField) => {
    const rva = data.readUInt32LE(directories + index * 8);
    if (rva === 0) return [];
    const list = [];
    for (let at = offsetOf(rva); at + entrySize <= data.length; at += entrySize) {
      const name = data.readUInt32LE(at + nameField);
      if (name === 0) break;
      list.push(nameAt(name));
    }
    return list;
  };
  const inImage = (rva) => sections.some((x) => rva >= x.va && rva < x.va + x.size);
  // GNU ld leaves the delay-import directory empty for dlltool's delay
  // libraries (the loader does not need it: each thunk names its
  // descriptor), so the descriptors are found where they lie: 32 bytes,
  // Attributes 1 (addresses are RVAs), then the DLL name, module handle,
  // address table and name table, all inside the image.
  const scanDelayed = () => {
    const found = new Set();
    for (const x of sections) {
      for (let at = x.raw; at + 32 <= Math.min(data.length, x.raw + x.size); at += 4) {
        if (data.readUInt32LE(at) !== 1) continue;
        const fields = [4, 8, 12, 16].map((o) => data.readUInt32LE(at + o));
        if (!fields.every((rva) => rva !== 0 && inImage(rva))) continue;
        const name = nameAt(fields[0]);
        if (/^[\w.-]+\.(dll|exe)$/i.test(name)) found.add(name);
      }
    }
    return [...found];
  };
  // IMAGE_IMPORT_DESCRIPTOR: 20 bytes, Name at 12; the delay-load
  // descriptor: 32 bytes, DllNameRVA at 4.
  const delayed = names(DELAY_IMPORT_DIRECTORY, 32, 4);
  return { imports: names(IMPORT_DIRECTORY, 20, 12), delayed: delayed.length > 0 ? delayed : scanDelayed() };
}

module.exports = { peImports };
