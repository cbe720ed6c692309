// The page's start-up JavaScript: the entry module and the chunks it preloads, as built into the application.
// Chunks loaded on demand (the Markdown renderer) are listed apart. Sizes in KB, raw and Brotli-compressed.
//   node bench/page_size.mjs [dist directory]     (default: $BRISAL_PAGE_DIR, else build/page)
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync } from "node:zlib";

const dist = process.argv[2] ?? process.env.BRISAL_PAGE_DIR ?? "build/page";
const html = readFileSync(join(dist, "index.html"), "utf8");
const startup = new Set(
  [
    ...html.matchAll(
      /<(?:script[^>]*type="module"[^>]*src|link[^>]*rel="modulepreload"[^>]*href)="\/([^"]+\.js)"/g,
    ),
  ].map((match) => match[1]),
);
const kb = (bytes) => (bytes / 1024).toFixed(1);
const size = (file) => {
  const bytes = readFileSync(join(dist, file));
  return { raw: bytes.length, brotli: brotliCompressSync(bytes).length };
};
const all = readdirSync(join(dist, "assets"))
  .filter((name) => name.endsWith(".js"))
  .map((name) => `assets/${name}`);
let total = { raw: 0, brotli: 0 };
for (const file of all) {
  const { raw, brotli } = size(file);
  const loaded = startup.has(file);
  if (loaded) total = { raw: total.raw + raw, brotli: total.brotli + brotli };
  console.log(
    `${loaded ? "start-up " : "on demand"}  ${kb(raw).padStart(8)} KB  ${kb(brotli).padStart(7)} KB br  ${file}`,
  );
}
console.log(
  `start-up JavaScript: ${kb(total.raw)} KB (${kb(total.brotli)} KB Brotli)`,
);
