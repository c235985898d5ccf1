// One page showing every screenshot of every engine, grouped by engine and spec file: the page
// tests' two browsers and the real window of the smoke test. Runs beside each other rewrite it, so
// it is written whole and renamed into place.
import { existsSync, mkdirSync, readdirSync, renameSync, statSync, writeFileSync } from "node:fs";
import { join, relative } from "node:path";

// A folder another run is replacing just now may be gone: it shows in that run's sheet.
function list(dir) {
  try {
    return readdirSync(dir);
  } catch {
    return [];
  }
}

function figures(root, dir) {
  return list(dir)
    .filter((f) => f.endsWith(".png"))
    .sort()
    .map((f) => `<figure><img src="${relative(root, join(dir, f))}" alt="${f}"><figcaption>${f}</figcaption></figure>`)
    .join("\n");
}

export function writeSheet(root) {
  const sections = [];
  for (const eng of ["chromium", "webkit", "app"]) {
    const dir = join(root, eng);
    if (!existsSync(dir)) continue;
    const parts = [];
    const own = figures(root, dir);
    if (own) parts.push(`<div class="grid">${own}</div>`);
    for (const group of list(dir).sort()) {
      const sub = join(dir, group);
      if (!statSync(sub, { throwIfNoEntry: false })?.isDirectory()) continue;
      const cells = figures(root, sub);
      if (cells) parts.push(`<h3>${group}</h3>\n<div class="grid">${cells}</div>`);
    }
    if (parts.length) sections.push(`<h2>${eng}</h2>\n${parts.join("\n")}`);
  }
  mkdirSync(root, { recursive: true });
  const temp = join(root, `.index-${process.pid}.html`);
  writeFileSync(
    temp,
    `<!doctype html><html lang="en"><meta charset="utf-8"><title>Kesra-ZIP front-end screenshots</title>
<style>body{font:14px system-ui;margin:1rem}.grid{display:flex;flex-wrap:wrap;gap:1rem}
figure{margin:0}img{max-width:380px;border:1px solid #ccc}figcaption{font-size:12px}</style>
<h1>Front-end screenshots</h1>
${sections.join("\n")}
</html>\n`,
  );
  renameSync(temp, join(root, "index.html"));
}
