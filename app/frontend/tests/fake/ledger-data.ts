// The ledger the fake back end holds for the ledger view: about 1,250 records with Japanese and
// English names, PDFs with restrictions, failed, pending, interrupted, recovered and extracted
// records, texts that look like markup or paths, and entry lists of every source.
import type { LedgerRecord } from "../../src/lib/ledger/record";

export interface FakeLedgerRecord extends LedgerRecord {
  // The stored entry list's length, "archive" for a list read from the file, "none" for none.
  entries: number | { archive: number } | "none";
  password: string | null;
}

const HOME = "/home/kesra";
const NEWEST = Date.parse("2026-12-17T09:00:00Z");
const WORDS = ["photos", "写真", "invoice", "請求書", "report", "報告書", "design", "設計図", "minutes", "議事録", "budget", "見積書"];
const NOTES = ["", "", "", "family trip", "for the tax office", "取引先へ送付", "", "backup of the old laptop", "", "社内共有"];

// A stable 64-digit hex text for each number, unlike any other's first six digits.
function hexOf(n: number): string {
  let x = (n + 1) * 2654435761;
  let out = "";
  for (let i = 0; i < 8; i++) {
    x = (Math.imul(x ^ (x >>> 15), 2246822519) + 374761393 + i) >>> 0;
    out += x.toString(16).padStart(8, "0");
  }
  return out;
}

const stamp = (ms: number) => new Date(ms).toISOString().replace(/\.\d{3}Z$/, "Z");
const dateName = (ms: number) => stamp(ms).slice(0, 19).replace(/[-:]/g, "").replace("T", "-");

export function recordIdOf(n: number): string {
  return `22222222-3333-4444-8555-${String(n).padStart(12, "0")}`;
}

function plain(n: number, ms: number): FakeLedgerRecord {
  const word = WORDS[n % WORDS.length];
  const sha = hexOf(n);
  const pdf = n % 9 === 4;
  const label = pdf ? `${word}_${n}.pdf` : `${dateName(ms)}_${word}_${sha.slice(0, 8)}.zip`;
  const encrypted = n % 13 !== 6;
  return {
    id: recordIdOf(n),
    status: "ok",
    label,
    source_path: pdf ? `${HOME}/Documents/${word}_${n}.pdf` : `${HOME}/Documents/${word}-${n}`,
    output_path: `${HOME}/Documents/${label}`,
    zip_size: 40_000 + ((n * 7919) % 90_000_000),
    entry_count: pdf ? 1 + (n % 40) : 1 + (n % 17),
    note: NOTES[n % NOTES.length],
    created_at: stamp(ms),
    sha256: sha,
    verified: true,
    encrypted,
    purged_at: null,
    kind: "created",
    format: pdf ? "pdf" : "zip",
    restrictions: { no_print: pdf && n % 2 === 0, no_copy: false, no_modify: false },
    recovered_at: null,
    entries: pdf ? "none" : 1 + (n % 17),
    password: encrypted ? `pw-${sha.slice(0, 12)}` : null,
  };
}

// The named records come first (newest), then the plain ones; the list is newest first.
export function fakeLedger(lang: "ja" | "en", count = 1250): FakeLedgerRecord[] {
  const at = (i: number) => NEWEST - i * 37 * 60_000;
  const records: FakeLedgerRecord[] = [];
  const named = (i: number, change: Partial<FakeLedgerRecord>) => ({ ...plain(i, at(i)), ...change });
  const photos = lang === "en" ? "photos" : "写真";
  const special: FakeLedgerRecord[] = [
    named(0, {
      label: `20261217-090000_${photos}_3fa9c1d2.zip`,
      source_path: `${HOME}/Pictures/${photos}`,
      output_path: `${HOME}/Pictures/20261217-090000_${photos}_3fa9c1d2.zip`,
      note: "family trip",
      sha256: "3fa9c1d2" + hexOf(0).slice(8),
      entry_count: 21,
      entries: 21,
    }),
    named(1, {
      label: "contract_2026.pdf",
      source_path: `${HOME}/Documents/contract_2026.pdf`,
      output_path: `${HOME}/Documents/contract_2026_暗号化.pdf`,
      format: "pdf",
      entry_count: 12,
      restrictions: { no_print: false, no_copy: true, no_modify: false },
      entries: "none",
    }),
    named(2, {
      label: "received_invoices.zip",
      kind: "extracted",
      source_path: `${HOME}/Downloads/received_invoices.zip`,
      output_path: `${HOME}/Downloads/received_invoices`,
      entry_count: 8,
      entries: { archive: 8 },
      note: "",
    }),
    named(3, { label: "failed_backup.zip", status: "failed", verified: false, sha256: null, zip_size: null, entries: "none" }),
    named(4, { label: "pending_upload.zip", status: "pending", verified: false, sha256: null, zip_size: null, entries: "none" }),
    named(5, { label: "interrupted_export.zip", status: "interrupted", verified: false }),
    named(6, { label: "recovered_archive.zip", recovered_at: stamp(at(6) + 60_000), verified: false }),
    named(7, { label: "public_flyers.zip", encrypted: false, password: null, sha256: null }),
    named(8, {
      label: '<img src=x onerror="window.__injected=1">report\nsecond line.zip',
      note: 'line one\nline two <b>bold</b> {password}',
      source_path: "../../etc/<script>alert(1)</script>",
      output_path: `${HOME}/Documents/../../tmp/report.zip`,
      entries: 3,
    }),
    named(9, { label: "project_source_tree.zip", entry_count: 5321, entries: 5321, zip_size: 734_003_200 }),
    named(10, { label: "moved_away.zip", entries: "none", note: "the file was moved" }),
    named(11, {
      label: "handbook_all_rights.pdf",
      format: "pdf",
      entry_count: null,
      restrictions: { no_print: true, no_copy: true, no_modify: true },
      purged_at: stamp(at(11) + 120_000),
      entries: "none",
    }),
    named(12, { label: "received_photos_plain.zip", kind: "extracted", encrypted: false, password: null, entries: { archive: 4 }, source_path: `${HOME}/Downloads/received_photos_plain.zip`, output_path: `${HOME}/Downloads/received_photos_plain` }),
  ];
  records.push(...special.slice(0, count));
  for (let i = special.length; i < count; i++) records.push(plain(i, at(i)));
  return records;
}

// The entry names of a record, generated as the back end would list them.
export function entryOf(record: FakeLedgerRecord, i: number) {
  if (record.id === recordIdOf(8)) {
    const odd = ["../../outside.txt", '<b onclick="window.__injected=1">bold</b>.txt', "a\nb.txt"];
    return { path: odd[i % odd.length], size: 120 + i, is_dir: false };
  }
  if (i % 10 === 0) return { path: `folder-${i / 10}`, size: null, is_dir: true };
  return { path: `folder-${Math.floor(i / 10)}/file-${i}.txt`, size: 1000 + i * 17, is_dir: false };
}
