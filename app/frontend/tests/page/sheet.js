// One page showing every screenshot of every engine, grouped by engine: the page tests' two
// browsers and the real window of the smoke test.
import { existsSync, readdirSync, writeFileSync } from "node:fs";
import { join, relative } from "node:path";

export function writeSheet(root) {
  const sections = [];
  for (const eng of ["chromium", "webkit", "app"]) {
    const dir = join(root, eng);
    if (!existsSync(dir)) continue;
    const shots = readdirSync(dir).filter((f) => f.endsWith(".png")).sort();
    const cells = shots
      .map((f) => `<figure><img src="${relative(root, join(dir, f))}" alt="${f}"><figcaption>${f}</figcaption></figure>`)
      .join("\n");
    sections.push(`<h2>${eng}</h2>\n<div class="grid">${cells}</div>`);
  }
  writeFileSync(
    join(root, "index.html"),
    `<!doctype html><html lang="en"><meta charset="utf-8"><title>Kesra-ZIP front-end screenshots</title>
<style>body{font:14px system-ui;margin:1rem}.grid{display:flex;flex-wrap:wrap;gap:1rem}
figure{margin:0}img{max-width:380px;border:1px solid #ccc}figcaption{font-size:12px}</style>
<h1>Front-end screenshots</h1>
${sections.join("\n")}
</html>\n`,
  );
}
