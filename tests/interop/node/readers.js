// What exifr and exifreader make of one photo, as an application would use them: the buffer
// properties decoded from base64 with Node's own decoder, and the MIME types beside them.
//
//   node readers.js photo.jpg
//
// prints one JSON object: {"exifr": R, "exifreader": R}, R = {"version", "error", "values"}.
// exifr keys a value by prefix and name ("GDepth:Data"); exifreader by local name only
// ("Data"), which is how it reports them. Decoded buffers are given as base64 again
// ("base64:..."), so that every byte survives the JSON.
'use strict';

const fs = require('fs');
const exifr = require('exifr');
const ExifReader = require('exifreader');

const BUFFER_NAMES = new Set(['Data', 'LDC']);
const TEXT_NAMES = new Set(['Mime', 'Format', 'HasExtendedXMP']);

function decoded(text) {
  return 'base64:' + Buffer.from(String(text), 'base64').toString('base64');
}

async function readExifr(photo) {
  const out = {version: require('exifr/package.json').version, error: '', values: {}};
  try {
    const all = await exifr.parse(photo, {
      xmp: true, multiSegment: true, mergeOutput: false, tiff: false, jfif: false,
      reviveValues: false,
    });
    for (const [prefix, group] of Object.entries(all || {})) {
      if (group === null || typeof group !== 'object') continue;
      for (const [name, value] of Object.entries(group)) {
        if (BUFFER_NAMES.has(name)) out.values[prefix + ':' + name] = decoded(value);
        else if (TEXT_NAMES.has(name)) out.values[prefix + ':' + name] = String(value);
      }
    }
  } catch (e) {
    out.error = String(e && e.message ? e.message : e);
  }
  return out;
}

function readExifreader(photo) {
  const out = {version: require('exifreader/package.json').version, error: '', values: {}};
  try {
    const tags = ExifReader.load(photo, {expanded: true});
    for (const [name, tag] of Object.entries(tags.xmp || {})) {
      if (tag === null || typeof tag !== 'object' || !('value' in tag)) continue;
      if (BUFFER_NAMES.has(name)) out.values[name] = decoded(tag.value);
      else if (TEXT_NAMES.has(name)) out.values[name] = String(tag.value);
    }
  } catch (e) {
    out.error = String(e && e.message ? e.message : e);
  }
  return out;
}

(async () => {
  const photo = fs.readFileSync(process.argv[2]);
  const result = {exifr: await readExifr(photo), exifreader: readExifreader(photo)};
  process.stdout.write(JSON.stringify(result));
})();
