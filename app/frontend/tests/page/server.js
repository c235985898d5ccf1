// Serves a front-end build on 127.0.0.1 with the policy header the shell sends: the fixed policy
// of the application configuration plus the hashes of the build's scripts.
import { createServer } from "node:http";
import { createHash } from "node:crypto";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { extname, join, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";

const CONFIG_HEADER = fileURLToPath(new URL("../../../src/config/app_context.hpp", import.meta.url));

// One source for the policy text: the C++ header the program is built from.
export function basePolicy() {
  const header = readFileSync(CONFIG_HEADER, "utf8");
  const m = header.match(/kContentSecurityPolicy\s*=\s*((?:\s*"[^"]*")+)\s*;/);
  if (!m) throw new Error(`no kContentSecurityPolicy in ${CONFIG_HEADER}`);
  return [...m[1].matchAll(/"([^"]*)"/g)].map((x) => x[1]).join("");
}

function files(dir) {
  const out = new Map();
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const path = join(d, name);
      if (statSync(path).isDirectory()) walk(path);
      else out.set("/" + relative(dir, path).split(sep).join("/"), readFileSync(path));
    }
  };
  walk(dir);
  return out;
}

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
};

export function policyFor(table) {
  const hashes = [...table]
    .filter(([key]) => key.endsWith(".js"))
    .map(([, bytes]) => `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`);
  return `${basePolicy()}; script-src 'self' ${hashes.join(" ")}`;
}

export async function serve(dir) {
  const table = files(dir);
  const policy = policyFor(table);
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://127.0.0.1").pathname;
    const body = table.get(path);
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      "Content-Type": TYPES[extname(path)] ?? "application/octet-stream",
      "Content-Security-Policy": policy,
      "Cache-Control": "no-store",
    });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return { origin: `http://127.0.0.1:${port}`, policy, close: () => new Promise((r) => server.close(r)) };
}
