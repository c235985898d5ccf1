// Runs page specs in one engine and both languages against a page-test build, and writes the
// screenshots with an index sheet. With --spec only that file runs, and only its own screenshots
// are replaced, so that runs of other files and engines go on beside it.
//   node tests/page/run.js --engine chromium|webkit --dist <dist-pagetest> --screens <folder>
//                          [--spec <name>.spec.js] [--grep <text>]
import { existsSync, readdirSync, rmSync } from "node:fs";
import { basename, join } from "node:path";
import { parseArgs } from "node:util";
import { serve } from "./server.js";
import { openPage, stopXvfb } from "./page.js";
import { writeSheet } from "./sheet.js";

const { values } = parseArgs({
  options: {
    engine: { type: "string" },
    dist: { type: "string" },
    screens: { type: "string" },
    spec: { type: "string" },
    grep: { type: "string" },
  },
});
const { engine, dist, screens } = values;
if (!engine || !dist || !screens) {
  console.error("usage: run.js --engine chromium|webkit --dist <folder> --screens <folder> [--spec <file>]");
  process.exit(2);
}

const LANGS = ["ja", "en"];
const specDir = new URL("./specs/", import.meta.url);
const files = values.spec
  ? [basename(values.spec)]
  : readdirSync(specDir)
      .filter((f) => f.endsWith(".spec.js"))
      .sort();
const specs = [];
for (const file of files) {
  const mod = await import(new URL(file, specDir));
  for (const spec of mod.default) specs.push({ ...spec, file });
}
const selected = values.grep ? specs.filter((s) => s.name.includes(values.grep)) : specs;
// Each spec file's screenshots have a folder of their own.
const shotDir = (file) => join(screens, engine, file.replace(/\.spec\.js$/, ""));

// Screenshots of an earlier run would mislead the sheet (loose ones are of the older layout).
for (const file of files) rmSync(shotDir(file), { recursive: true, force: true });
const engineDir = join(screens, engine);
for (const loose of existsSync(engineDir) ? readdirSync(engineDir, { withFileTypes: true }) : []) {
  if (loose.isFile() && loose.name.endsWith(".png")) rmSync(join(engineDir, loose.name), { force: true });
}
// The commands without a handler that the spec's pages sent, kept in the page's session across its
// loads; taking them clears the list for the next spec.
async function takeUnhandled(page) {
  return page
    .eval(() => {
      const seen = JSON.parse(sessionStorage.getItem("kesra-fake-unhandled") ?? "[]");
      sessionStorage.removeItem("kesra-fake-unhandled");
      return seen;
    })
    .catch(() => []);
}
const sessionEnded = (error) =>
  /invalid session id|Could not parse script result|ECONNREFUSED|has been closed/.test(String(error?.message ?? error));
// The command under way when the page's process went gets a bare "unknown error" from
// WebKitWebDriver; only the next script in that page tells the end. So after any other failure a
// script that does nothing is tried, and a page that cannot even run that has ended too.
const sessionGone = async (page, error) => sessionEnded(error) || !(await page.alive());
const server = await serve(dist);
const key = (v = {}) => JSON.stringify({ dark: !!v.dark, reducedMotion: !!v.reducedMotion });
const pages = new Map();
let failed = 0;
try {
  for (const spec of selected) {
    for (const lang of LANGS) {
      const k = key(spec.variant);
      const title = `${engine} ${lang}: ${spec.name}`;
      // A browser whose session ended (its page's process gone, on a loaded machine) is replaced,
      // and the spec it cut short runs once more in the new one; every later spec would fail too.
      for (let attempt = 1; ; attempt++) {
        if (!pages.has(k)) pages.set(k, await openPage(engine, server.origin, spec.variant));
        const page = pages.get(k);
        const defaultTheme = spec.variant?.dark ? "dark" : "light";
        // Two frames first, so that what the page just drew is on the screen (WebKit paints late).
        const shot = async (name, theme = defaultTheme) => {
          await page.eval(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(null)))));
          await page.screenshot(join(shotDir(spec.file), `${name}-${lang}-${theme}.png`));
        };
        try {
          await spec.run(page, { lang, shot, engine });
          const unhandled = await takeUnhandled(page);
          if (unhandled.length) throw new Error(`the page sent commands the fake back end has no handler for: ${unhandled.join(", ")}`);
          console.log(`ok ${title}`);
        } catch (error) {
          if (await sessionGone(page, error)) {
            await page.close().catch(() => {});
            pages.delete(k);
            if (attempt === 1) {
              console.log(`the browser's session ended during ${title}; it runs again in a new one\n  ${String(error?.message ?? error)}`);
              continue;
            }
          }
          failed++;
          const unhandled = await takeUnhandled(page);
          if (unhandled.length) console.log(`  the page sent commands the fake back end has no handler for: ${unhandled.join(", ")}`);
          console.log(`FAILED ${title}\n  ${String(error?.stack ?? error).split("\n").join("\n  ")}`);
        }
        break;
      }
    }
  }
} finally {
  for (const page of pages.values()) await page.close().catch(() => {});
  stopXvfb();
  await server.close();
}

writeSheet(screens);
console.log(`${selected.length * LANGS.length - failed} passed, ${failed} failed (${engine})`);
process.exit(failed ? 1 : 0);
