// Writes THIRD-PARTY-NOTICES.html: the notices of every library the two programs load or carry, so
// that a new dependency brings its notice with it. The libraries the programs load are read from
// the programs themselves (their NEEDED entries), each traced to the Debian package that holds it;
// their text is that package's copyright file. Libraries compiled in are the Debian packages named
// with --compiled-in, other works compiled in are the texts named with --work. The front end's
// packages are those its build found in the bundle (the list vite.config.ts writes), each with its
// package's own licence file.
//
//   node third_party_notices.mjs --out FILE --program PATH... [--compiled-in PKG...]
//        [--work TITLE=FILE...] --bundled LIST.json
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

function fail(message) {
  console.error(`third_party_notices: ${message}`);
  process.exit(1);
}

const args = { program: [], "compiled-in": [], work: [] };
for (let i = 2; i < process.argv.length; i += 2) {
  const key = process.argv[i].replace(/^--/, "");
  const value = process.argv[i + 1];
  if (value === undefined) fail(`${process.argv[i]} needs a value`);
  if (Array.isArray(args[key])) args[key].push(value);
  else args[key] = value;
}
for (const key of ["out", "bundled"]) if (!args[key]) fail(`--${key} is missing`);
if (args.program.length === 0) fail("no --program");

const run = (cmd, argv) => execFileSync(cmd, argv, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
const escape = (text) =>
  text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
const anchor = (text) => text.replace(/[^A-Za-z0-9._-]/g, "_");

// The Debian packages that hold the files, by each path as dpkg recorded it (with or without the
// /usr that a merged /usr adds or takes away), asked in one call: dpkg's database is slow to load.
function owners(files) {
  const names = new Map(); // asked path -> file
  for (const file of files) {
    for (const c of [file, fs.realpathSync(file)]) {
      names.set(c, file);
      names.set(c.startsWith("/usr/") ? c.slice(4) : "/usr" + c, file);
    }
  }
  let out;
  try {
    out = run("dpkg-query", ["--search", ...names.keys()]);
  } catch (e) {
    out = e.stdout ?? ""; // some of the names are not dpkg's; the others are answered
  }
  const found = new Map();
  for (const line of out.split("\n")) {
    const at = line.lastIndexOf(": ");
    if (at < 0) continue;
    const file = names.get(line.slice(at + 2));
    if (file && !found.has(file)) found.set(file, line.slice(0, at).split(",")[0].trim().replace(/:.*$/, ""));
  }
  return found;
}

function versions(pkgs) {
  const out = run("dpkg-query", ["--show", "--showformat=${Package} ${Version}\\n", ...pkgs]);
  return new Map(out.trim().split("\n").map((l) => l.split(" ")));
}

function copyright(pkg) {
  const file = `/usr/share/doc/${pkg}/copyright`;
  try {
    return fs.readFileSync(file, "utf8");
  } catch {
    fail(`${pkg} has no ${file}, whose notice the programs must carry`);
  }
}

// Each library a program loads, traced to its file by the dynamic loader and to its package.
const loads = []; // [program, library, file]
for (const program of args.program) {
  const needed = [...run("readelf", ["--dynamic", "--wide", program]).matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)]
    .map((m) => m[1]);
  const where = new Map();
  for (const line of run("ldd", [program]).split("\n")) {
    const m = line.match(/^\s*(\S+) => (\/\S+)/);
    if (m) where.set(m[1], m[2]);
  }
  for (const lib of needed) {
    const file = where.get(lib);
    if (!file) fail(`${path.basename(program)} loads ${lib}, which the loader does not find`);
    loads.push([path.basename(program), lib, file]);
  }
}
const owner = owners(loads.map(([, , file]) => file));
const loaded = new Map(); // package -> { libraries: Set, programs: Set }
for (const [program, lib, file] of loads) {
  const pkg = owner.get(file);
  if (!pkg) fail(`${file}, which ${program} loads, belongs to no Debian package`);
  const entry = loaded.get(pkg) ?? { libraries: new Set(), programs: new Set() };
  entry.libraries.add(lib);
  entry.programs.add(program);
  loaded.set(pkg, entry);
}
const version = versions([...loaded.keys(), ...args["compiled-in"]]);

const bundled = JSON.parse(fs.readFileSync(args.bundled, "utf8"));
if (!Array.isArray(bundled) || bundled.length === 0) fail(`${args.bundled} names no package`);

function licenceText(dir) {
  const names = fs.readdirSync(dir).filter((n) => /^(licen[cs]e|copying)([.-]|$)/i.test(n)).sort();
  if (names.length === 0) return null;
  return names.map((n) => fs.readFileSync(path.join(dir, n), "utf8")).join("\n");
}

const sections = [];
const contents = [];
function section(group, id, title, lines, text) {
  contents.push({ group, id, title });
  sections.push(
    `<section id="${escape(id)}">\n<h3>${escape(title)}</h3>\n` +
      lines.map((l) => `<p>${escape(l)}</p>\n`).join("") +
      `<pre>${escape(text)}</pre>\n</section>\n`,
  );
}

for (const [pkg, entry] of [...loaded].sort(([a], [b]) => a.localeCompare(b))) {
  section(
    "loaded",
    `deb-${anchor(pkg)}`,
    pkg,
    [
      `Debian package ${pkg} ${version.get(pkg)}: ${[...entry.libraries].sort().join(", ")}, loaded by ` +
        `${[...entry.programs].sort().join(" and ")}. Its copyright file:`,
    ],
    copyright(pkg),
  );
}
for (const pkg of [...args["compiled-in"]].sort()) {
  section(
    "compiled",
    `deb-${anchor(pkg)}`,
    pkg,
    [`Debian package ${pkg} ${version.get(pkg)}, compiled into the programs. Its copyright file:`],
    copyright(pkg),
  );
}
for (const work of args.work) {
  const at = work.indexOf("=");
  if (at < 0) fail(`--work ${work} is not TITLE=FILE`);
  section("compiled", `work-${anchor(work.slice(0, at))}`, work.slice(0, at), [], fs.readFileSync(work.slice(at + 1), "utf8"));
}
// The list holds each bundled package's folder.
const packages = [...new Set(bundled)].map((dir) => {
  try {
    return { dir, meta: JSON.parse(fs.readFileSync(path.join(dir, "package.json"), "utf8")) };
  } catch {
    fail(`the bundle holds code of ${dir}, which has no package.json`);
  }
});
packages.sort((a, b) => a.meta.name.localeCompare(b.meta.name) || a.dir.localeCompare(b.dir));
for (const { dir, meta } of packages) {
  const text = licenceText(dir);
  if (text === null) fail(`${meta.name} (${dir}) carries no licence file for its notice`);
  const author = typeof meta.author === "string" ? meta.author : meta.author?.name;
  section(
    "frontend",
    `npm-${anchor(meta.name)}-${anchor(meta.version)}`,
    meta.name,
    [`npm package ${meta.name} ${meta.version}, licence ${meta.license ?? "(not named)"}` + (author ? `, by ${author}` : "") + "."],
    text,
  );
}

const groups = {
  loaded: "Libraries the programs load",
  compiled: "Compiled into the programs",
  frontend: "In the desktop program's front end (its script and style sheet)",
};
let html = `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Kesra-ZIP: third-party notices</title>
<style>
body { font-family: sans-serif; line-height: 1.4; max-width: 60rem; margin: 2rem auto; padding: 0 1rem; }
pre { white-space: pre-wrap; overflow-wrap: anywhere; background: #f4f4f4; padding: 0.75rem; font-size: 0.85rem; }
section { margin-bottom: 2rem; }
</style>
</head>
<body>
<h1>Kesra-ZIP: third-party notices</h1>
<p>Kesra-ZIP and kesra-zip-cli use the works below, each under its own licence, whose text follows.
The programs' own licence is in EULA.txt beside this file.</p>
`;
for (const [group, title] of Object.entries(groups)) {
  html += `<h2>${escape(title)}</h2>\n<ul>\n`;
  for (const c of contents.filter((c) => c.group === group))
    html += `<li><a href="#${escape(c.id)}">${escape(c.title)}</a></li>\n`;
  html += "</ul>\n";
}
html += sections.join("") + "</body>\n</html>\n";
fs.mkdirSync(path.dirname(args.out), { recursive: true });
fs.writeFileSync(args.out + ".tmp", html);
fs.renameSync(args.out + ".tmp", args.out);
