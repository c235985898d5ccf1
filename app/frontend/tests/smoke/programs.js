// The programs beside the window: the clipboard, the CLI over the scenario's data folder, 7zz, qpdf and
// a second start of the program.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { invoke, run, values } from "./harness.js";

export const clipboardText = () =>
  run("xclip", ["-o", "-selection", "clipboard"], { timeout: 5000 }).then(
    (r) => r.stdout,
    () => "",
  );

// The newest record of the ledger and the password the CLI (--cli) reveals for it.
export async function newestRecord() {
  const records = await invoke("ledger_page", { query: "", encrypted: null, format: null, sort: "created_at", descending: true, offset: 0, limit: 1 });
  const record = records.ok ? (records.value.rows[0] ?? null) : null;
  return { records, record, revealed: await cliReveal([record?.id ?? "-"]) };
}

export const testZip = (zip, password) =>
  run("7zz", ["t", `-p${password}`, zip ?? "-"], { timeout: 60000 }).then(
    (r) => r.stdout,
    (e) => `7zz failed: ${e.message}`,
  );

// A one-page PDF that qpdf writes out properly (status 3: it warned about the hand-made input).
export async function writePdf(path) {
  const raw = `${path}.raw`;
  writeFileSync(
    raw,
    ["%PDF-1.7", "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj", "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj",
      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >> endobj", "trailer << /Root 1 0 R >>", "%%EOF", ""].join("\n"),
  );
  await run("qpdf", [raw, path]).catch((e) => {
    if (e.code !== 3) throw e;
  });
}

export const qpdf = (args) =>
  run("qpdf", args, { timeout: 30000 }).then(
    (r) => ({ code: 0, out: r.stdout }),
    (e) => ({ code: e.code, out: `${e.stdout ?? ""}${e.stderr ?? ""}` }),
  );

export const cliReveal = (args) =>
  run(values.cli, ["reveal", ...args], { env: { ...process.env, KESRAZIP_DATA_DIR: values.data } }).then(
    (r) => r.stdout.trim(),
    (e) => `reveal failed: ${e.message}`,
  );

export async function recordOf(output) {
  const page = await invoke("ledger_page", { query: "", encrypted: null, format: null, sort: "created_at", descending: true, offset: 0, limit: 20 });
  return page.ok ? (page.value.rows.find((r) => r.output_path === output) ?? null) : null;
}

// A second start of the program with these arguments, handed over to the running one.
export const secondStart = (args) =>
  run(values.app, args, { timeout: 30000, env: { ...process.env, KESRAZIP_DATA_DIR: values.data } }).then(
    () => null,
    (e) => e.message,
  );

export const storedSettings = () => JSON.parse(readFileSync(join(values.data, "settings.json"), "utf8"));

export const cliJson = (args) =>
  run(values.cli, ["--json", ...args], { env: { ...process.env, KESRAZIP_DATA_DIR: values.data } }).then((r) => JSON.parse(r.stdout));
