// Compresses every file of a built front end with Brotli (and gzip, for clients and builds without
// a Brotli decoder) into one C++ source that defines kelvra::embedded_ui_assets().
// Usage: node embed_assets.mjs <dist folder> <output .cpp>
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

const [distFolder, outputFile] = process.argv.slice(2);
if (!distFolder || !outputFile) {
  console.error('usage: embed_assets.mjs <dist folder> <output .cpp>');
  process.exit(2);
}

function listFiles(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    return entry.isDirectory() ? listFiles(path) : [path];
  });
}

// Every byte as a \xNN escape, in lines of adjacent literals.
function literal(bytes) {
  const lines = [];
  for (let start = 0; start < bytes.length; start += 32) {
    const chunk = [...bytes.subarray(start, start + 32)];
    lines.push('"' + chunk.map((b) => '\\x' + b.toString(16).padStart(2, '0')).join('') + '"');
  }
  return lines.length ? lines.join('\n    ') : '""';
}

const files = listFiles(distFolder)
  .filter((path) => !path.endsWith('.map'))
  .sort();
if (!files.some((path) => relative(distFolder, path) === 'index.html')) {
  console.error(`embed_assets: ${distFolder} has no index.html`);
  process.exit(1);
}

const parts = ['// Generated from the built front end; do not edit.', '#include "app/assets.h"', '',
  'namespace kelvra {', 'namespace {', ''];
const entries = [];
files.forEach((path, index) => {
  const content = readFileSync(path);
  const brotli = brotliCompressSync(content, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_SIZE_HINT]: content.length,
    },
  });
  const gzip = gzipSync(content, { level: 9 });
  const urlPath = '/' + relative(distFolder, path).split(sep).join('/');
  parts.push(`constexpr char kBrotli${index}[] =\n    ${literal(brotli)};`);
  parts.push(`constexpr char kGzip${index}[] =\n    ${literal(gzip)};`);
  entries.push(`    {${JSON.stringify(urlPath)}, {kBrotli${index}, ${brotli.length}}, ` +
    `{kGzip${index}, ${gzip.length}}, ${content.length}},`);
});
parts.push('', 'constexpr EmbeddedAsset kAssets[] = {', ...entries, '};', '', '}  // namespace', '',
  'std::span<const EmbeddedAsset> embedded_ui_assets() { return kAssets; }', '',
  '}  // namespace kelvra', '');

mkdirSync(dirname(outputFile), { recursive: true });
writeFileSync(outputFile, parts.join('\n'));
