// The PDF commands, the owner password, "What is this file?" and turning an external tool on (over
// the tool list of the world), as the back end answers them. Names tell the files apart:
//   PDFs: "signed", "locked" (a password), "restricted" (opens without one), "pdfa", "xfa",
//         "broken" (unreadable), "known" (the ledger has its password);
//   identify: photo.jpg, *.exe (a program; "setup" gives a guide with a caution), "mismatch" (a ZIP
//         by its contents), "blob" (unknown), folders and missing paths as the world has them.
import type { PdfOpts } from "../../../src/api/commands.gen";
import { CommandFailure, type FakeShell, type Handlers } from "../fake-shell";
import type { FakeJob } from "../jobs";

const invalid = (message: string) => new CommandFailure({ code: "INVALID_ARGUMENT", message: `invalid argument: ${message}` });
const base = (p: string) => p.split("/").filter(Boolean).pop() ?? p;
const dir = (p: string) => p.slice(0, Math.max(1, p.lastIndexOf("/")));
const stem = (p: string) => base(p).replace(/\.[^.]+$/, "") || base(p);
const has = (path: string, word: string) => base(path).toLowerCase().includes(word);

function exists(fake: FakeShell, path: string): void {
  if (fake.world.missing.includes(path)) throw new CommandFailure({ code: "INPUT_NOT_FOUND", message: `input not found: ${path}` });
}

export function pdfInfoOf(path: string) {
  const encrypted = has(path, "locked") || has(path, "restricted");
  return {
    size: 182_044,
    pages: 12,
    version: "1.7",
    encrypted,
    handler: encrypted ? "AESV3" : null,
    open_without_password: has(path, "restricted"),
    signed: has(path, "signed"),
    pdfa: has(path, "pdfa"),
    xfa: has(path, "xfa"),
    has_forms: has(path, "xfa"),
  };
}

function inspect(fake: FakeShell, path: string) {
  exists(fake, path);
  if (!/\.pdf$/i.test(path)) throw new CommandFailure({ code: "PDF_REFUSED", message: "the PDF was refused: not_pdf", pdf_reason: "not_pdf" });
  if (has(path, "broken")) {
    throw new CommandFailure({ code: "PDF_REFUSED", message: "the PDF was refused: corrupt", pdf_reason: "corrupt" });
  }
  return pdfInfoOf(path);
}

interface Owner {
  owner: string;
}

function owners(fake: FakeShell): Record<string, Owner> {
  fake.state.owners ??= {};
  return fake.state.owners as Record<string, Owner>;
}

let serial = 0;
const recordId = () => `22222222-3333-4444-8555-${String(++serial).padStart(12, "0")}`;

// What a PDF job that ran through reports.
export function pdfOutcomeOf(fake: FakeShell, job: FakeJob): Record<string, unknown> {
  const opts = (job.args.opts ?? {}) as Record<string, unknown>;
  const restricted = opts.no_print === true || opts.no_copy === true || opts.no_modify === true;
  const report = (input: string) => {
    const id = recordId();
    const encrypted = opts.restrict_only !== true;
    fake.world.records[id] = { password: encrypted ? "Qm7tR4vX9kLp2wZs8nYc" : null, kept: false };
    if (restricted) owners(fake)[id] = { owner: "OwnR-5tq8-Xz2L-vN7p-Kc4M" };
    const outDir = typeof opts.out_dir === "string" && opts.out_dir ? opts.out_dir : dir(input);
    return {
      id,
      output: `${outDir}/${stem(input)}_protected.pdf`,
      pages: 12,
      bytes_out: 190_512,
      encrypted,
      verified: opts.verify === true || fake.world.settings.pdf.verify,
      sha256: "9c4e1f7a".repeat(8),
      restrictions: { no_print: opts.no_print === true, no_copy: opts.no_copy === true, no_modify: opts.no_modify === true },
      warnings: [...(has(input, "pdfa") ? ["pdfa"] : []), ...(has(input, "xfa") ? ["xfa"] : [])],
      purge: opts.purge === true ? { done: true, trashed: [input], kept: [], reason: null, snapshot: null } : null,
    };
  };
  if (job.kind === "pdf_protect") return report(job.inputs[0]);
  if (job.kind === "pdf_protect_each") {
    const items = job.inputs.map((input) =>
      has(input, "signed")
        ? { input, outcome: null, error: { code: "PDF_REFUSED", message: "the PDF was refused: signed", pdf_reason: "signed" } }
        : { input, outcome: report(input), error: null },
    );
    const failed = items.filter((i) => i.error).length;
    return { total: items.length, succeeded: items.length - failed, failed, cancelled: false, items };
  }
  const input = job.inputs[0] ?? "";
  const typed = typeof job.args.password === "string";
  const token = typed ? `44444444-5555-4666-8777-${job.id.slice(-12)}` : null;
  if (token) savedTokens(fake).push(token);
  return {
    output: `${dir(input)}/${stem(input)}_unlocked.pdf`,
    pages: 12,
    sha256: "5d2b8e0c".repeat(8),
    verified: true,
    ...(token ? { save_token: token } : {}),
  };
}

function savedTokens(fake: FakeShell): string[] {
  fake.state.pdfTokens ??= [];
  return fake.state.pdfTokens as string[];
}

function checkPdfOpts(fake: FakeShell, opts: PdfOpts): void {
  if (opts.restrict_only !== true && opts.mode === "fixed" && !fake.world.defaults.pdf) {
    throw invalid("No default PDF password is set. Enter one under PDF in Settings");
  }
  if (opts.restrict_only !== true && opts.mode === "manual") {
    const p = opts.manual_password;
    if (typeof p !== "string" || !/^[\x20-\x7e]{1,128}$/.test(p)) throw invalid("manual passwords must be 1-128 printable ASCII characters");
  }
}

// The guide's applications whose links the back end opens.
const GUIDE_LINKS = ["https://www.7-zip.org/", "https://apps.microsoft.com/detail/photos"];

const pair = (en: string, ja: string) => ({ en, ja });

function identification(path: string): Record<string, unknown> {
  const name = base(path);
  const ext = /\.([A-Za-z0-9]+)$/.exec(name)?.[1]?.toLowerCase() ?? null;
  const common = {
    file_extension: ext,
    archive: null,
    zip_container: null,
    encrypted: false,
    text_encoding: null,
    evidence: null,
    reference: null,
    warnings: [] as string[],
    guide: null as unknown,
  };
  if (has(path, "blob")) {
    return { ...common, id: "unknown", name: "Unknown", short_name: null, kind: "unknown", mime: "application/octet-stream", extension: null, confidence: "unknown" };
  }
  if (has(path, "mismatch")) {
    return {
      ...common,
      id: "zip",
      name: "ZIP archive",
      short_name: "ZIP",
      kind: "archive",
      mime: "application/zip",
      extension: "zip",
      confidence: "certain",
      encrypted: true,
      warnings: ["extension_mismatch"],
      evidence: "50 4B 03 04",
      reference: "tika:application/zip; pronom:x-fmt/263;;",
      guide: { about: pair("A ZIP archive. Kesra-ZIP extracts it.", "ZIP 形式の圧縮ファイルです。Kesra-ZIP で展開できます。"), windows: [{ name: pair("7-Zip", "7-Zip"), url: GUIDE_LINKS[0] }], caution: null },
    };
  }
  if (ext && ["lzh", "rar", "iso", "arj", "zip", "7z"].includes(ext)) {
    const upper = ext.toUpperCase();
    return {
      ...common,
      id: ext,
      name: `${upper} archive`,
      short_name: upper,
      kind: ext === "iso" ? "disk_image" : "archive",
      mime: `application/x-${ext}`,
      extension: ext,
      confidence: "certain",
      guide: { about: pair(`An archive in ${upper} format.`, `${upper} 形式の圧縮ファイルです。`), windows: [{ name: pair("7-Zip", "7-Zip"), url: GUIDE_LINKS[0] }], caution: null },
    };
  }
  if (ext === "exe") {
    const setup = has(path, "setup");
    return {
      ...common,
      id: "pe",
      name: "Windows program",
      short_name: "EXE",
      kind: "executable",
      mime: "application/vnd.microsoft.portable-executable",
      extension: "exe",
      confidence: "certain",
      warnings: ["executable", ...(name.split(".").length > 2 ? ["double_extension"] : [])],
      evidence: "4D 5A",
      reference: "spec:PE/COFF",
      guide: setup
        ? {
            about: pair("A program for Windows.", "Windows 用のプログラムです。"),
            windows: [],
            caution: pair("Run it only if you trust where it came from.", "出どころを信頼できるときだけ実行してください。"),
          }
        : null,
    };
  }
  return {
    ...common,
    id: "jpeg",
    name: "JPEG image",
    short_name: "JPEG",
    kind: "image",
    mime: "image/jpeg",
    extension: "jpg",
    confidence: "certain",
    evidence: "FF D8 FF",
    reference: "tika:image/jpeg; pronom:fmt/43",
    guide: {
      about: pair("A photo or picture.", "写真や画像です。"),
      windows: [
        { name: pair("Photos", "フォト"), url: GUIDE_LINKS[1] },
        { name: pair("Paint", "ペイント"), url: null },
      ],
      caution: null,
    },
  };
}

const word = (v: unknown) =>
  typeof v === "string" ? v : typeof v === "object" && v !== null ? (Object.keys(v)[0] ?? "") : "";

export const pdfIdentifyHandlers: Handlers = {
  pdf_inspect: (args, fake) => inspect(fake, args.path),
  pdf_candidates: (args, fake) => {
    const info = inspect(fake, args.path);
    const rows = has(args.path, "known") ? [{ id: "33333333-4444-4555-8666-000000000001", kind: "pdf", source_path: args.path }] : [];
    return { info, id_hint: null, rows };
  },
  pdf_protect_start: (args, fake) => {
    if (args.paths.length === 0) throw invalid("no input given");
    for (const p of args.paths) exists(fake, p);
    checkPdfOpts(fake, args.opts);
    return fake.jobs.start(args.paths.length === 1 ? "pdf_protect" : "pdf_protect_each", args.paths, args as never);
  },
  pdf_unprotect_start: (args, fake) => {
    exists(fake, args.path);
    const needsPassword = has(args.path, "locked") && !has(args.path, "known");
    const code = typeof args.password === "string" ? (args.password === "right" ? null : "WRONG_PASSWORD") : needsPassword ? "NO_PASSWORD" : null;
    if (needsPassword && code) {
      const id = `00000000-0000-4000-8000-${String(9000 + fake.callsOf("pdf_unprotect_start").length).padStart(12, "0")}`;
      fake.jobs.script(id, [{ event: "queued" }, "return", { event: "progress", done: 0, total: 0, phase: "compress" }, { event: "error", code, message: code === "NO_PASSWORD" ? "a password is needed" : "wrong password" }]);
    }
    return fake.jobs.start("pdf_unprotect", [args.path], args as never);
  },
  pdf_password_save: (args, fake) => {
    const tokens = savedTokens(fake);
    if (!tokens.includes(args.token)) throw invalid("unknown or expired token");
    fake.state.pdfTokens = tokens.filter((t) => t !== args.token);
    return null;
  },
  owner_password_reveal: (args, fake) => {
    const held = owners(fake)[args.id];
    if (!held) throw new CommandFailure({ code: "NOT_FOUND", message: `not found: record ${args.id} has no owner password` });
    fake.state.ownerReveals = ((fake.state.ownerReveals as number) ?? 0) + 1;
    return held.owner;
  },
  owner_password_copy: (args, fake) => {
    const held = owners(fake)[args.id];
    if (!held) throw new CommandFailure({ code: "NOT_FOUND", message: `not found: record ${args.id} has no owner password` });
    fake.world.clipboard = held.owner;
    return { clear_in_secs: fake.world.settings.clipboard.clear_after_secs };
  },
  identify_files: (args, fake) =>
    args.paths.slice(0, 50).map((path) => {
      if (fake.world.missing.includes(path)) return { path, identified: null, error: { code: "INPUT_NOT_FOUND", message: `input not found: ${path}` } };
      if (Object.hasOwn(fake.world.folders, path)) return { path, identified: null, error: { code: "INVALID_ARGUMENT", message: `invalid argument: ${path} is a folder` } };
      return { path, identified: identification(path), error: null };
    }),
  open_guide_link: (args, fake) => {
    if (!GUIDE_LINKS.includes(args.url)) throw invalid("the link is not one of the guide's");
    fake.state.openedLinks = [...((fake.state.openedLinks as string[]) ?? []), args.url];
    return null;
  },
  external_tool_enable: (args, fake) => {
    const refusal = fake.state.toolRefusal as { code: string; message: string } | undefined;
    if (refusal) throw new CommandFailure(refusal);
    const id = word(args.tool);
    const view = fake.world.tools.find((v) => v.tool.id === id);
    if (!view) throw invalid(`unknown tool ${id}`);
    let path = args.path ?? null;
    if (path === null) {
      const chosen = fake.dialogAnswers.shift();
      if (typeof chosen !== "string") return null;
      path = chosen;
    }
    const candidate = view.candidates.find((c) => c.path === path);
    if (candidate && !candidate.version_ok) throw invalid(`${path} is version ${candidate.version}; 25.00 or later is needed`);
    fake.state.enabledTool = { tool: id, format: word(args.format), path };
    return { id, path, pins: [], version: candidate?.version ?? null, signer: null, formats: [word(args.format)] };
  },
};
