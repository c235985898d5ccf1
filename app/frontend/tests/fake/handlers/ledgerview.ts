// The ledger view's commands as the back end answers them: pages and searches over the fake ledger
// (every word a part of the label, note or original location; six or more hex digits that begin a
// hash select by hash), entry pages, notes, file-hash checks and mail texts.
import type { FakeShell, Handlers } from "../fake-shell";
import { CommandFailure } from "../fake-shell";
import { clearLater } from "../jobs";
import { entryOf, type FakeLedgerRecord } from "../ledger-data";
import { lockGate } from "./lock";
import type { LedgerRecord } from "../../../src/lib/ledger/record";

const clamp = (limit: number) => Math.min(1000, Math.max(1, limit));
const lowerAscii = (s: string) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());


function byId(fake: FakeShell, id: string): FakeLedgerRecord {
  const found = fake.world.ledger.find((r) => r.id === id);
  if (!found) throw new CommandFailure({ code: "INVALID_ARGUMENT", message: `invalid argument: no ledger record with id ${id}` });
  return found;
}

// The stored form: the record's fields in the back end's order, without the fake's own.
function wire(r: FakeLedgerRecord): LedgerRecord {
  const { entries: _e, password: _p, ...record } = r;
  return record;
}

export function matching(fake: FakeShell, query: string, encrypted: boolean | null, format: string | null): FakeLedgerRecord[] {
  const all = fake.world.ledger;
  const trimmed = query.trim();
  let found: FakeLedgerRecord[];
  const hex = /^[0-9a-fA-F]{6,}$/.test(trimmed) ? trimmed.toLowerCase() : null;
  const byHash = hex ? all.filter((r) => r.sha256?.toLowerCase().startsWith(hex)) : [];
  if (byHash.length > 0) found = byHash;
  else {
    const words = trimmed.split(/\s+/).filter(Boolean).map(lowerAscii);
    found = all.filter((r) => {
      const texts = [r.label, r.note, r.source_path].map(lowerAscii);
      return words.every((w) => texts.some((text) => text.includes(w)));
    });
  }
  return found.filter((r) => (encrypted === null || r.encrypted === encrypted) && (format === null || r.format === format));
}

// The list is newest first, so its position counts insertion order backwards.
function sorted(rows: FakeLedgerRecord[], all: FakeLedgerRecord[], sort: string, descending: boolean) {
  const inserted = new Map(all.map((r, i) => [r.id, all.length - i]));
  const key = (r: FakeLedgerRecord): string | number =>
    sort === "label" ? r.label.toLowerCase() : sort === "zip_size" ? (r.zip_size ?? -1) : r.created_at;
  const sign = descending ? -1 : 1;
  return [...rows].sort((a, b) => {
    const ka = key(a);
    const kb = key(b);
    const order = ka < kb ? -1 : ka > kb ? 1 : (inserted.get(a.id) ?? 0) - (inserted.get(b.id) ?? 0);
    return order * sign;
  });
}

function fill(body: string, r: FakeLedgerRecord, password: string): string {
  const values: Record<string, string> = {
    name: r.label,
    password,
    sha256: r.sha256 ?? "",
    created: r.created_at,
    size: String(r.zip_size ?? ""),
    note: r.note,
  };
  return body.replace(/\{(name|password|sha256|created|size|note)\}/g, (_, k: string) => values[k]);
}

export const ledgerViewHandlers: Handlers = {
  ledger_page: (args, fake) => {
    lockGate(fake);
    const rows = sorted(matching(fake, args.query, args.encrypted ?? null, args.format ?? null), fake.world.ledger, args.sort, args.descending);
    return { rows: rows.slice(args.offset, args.offset + clamp(args.limit)).map(wire), total: rows.length };
  },
  ledger_search: (args, fake) => {
    lockGate(fake);
    const rows = sorted(matching(fake, args.query, args.encrypted ?? null, null), fake.world.ledger, "created_at", true);
    return rows.slice(0, clamp(args.limit ?? 200)).map(wire);
  },
  record_entries: (args, fake) => {
    lockGate(fake);
    const record = byId(fake, args.id);
    const stored = record.entries;
    if (stored === "none") return { total: 0, items: [], source: "none" };
    const count = typeof stored === "number" ? stored : stored.archive;
    const filter = lowerAscii(args.filter);
    const all = Array.from({ length: count }, (_, i) => entryOf(record, i)).filter((e) => lowerAscii(e.path).includes(filter));
    return {
      total: all.length,
      items: all.slice(args.offset, args.offset + clamp(args.limit)),
      source: typeof stored === "number" ? "ledger" : "archive",
    };
  },
  note_update: (args, fake) => {
    lockGate(fake);
    const record = fake.world.ledger.find((r) => r.id === args.id);
    if (!record) throw new CommandFailure({ code: "DB_ERROR", message: `database error: record ${args.id} not found` });
    record.note = args.note;
    return null;
  },
  // A file at the record's own place is the recorded one; any other file differs.
  verify_file_hash: (args, fake) => {
    lockGate(fake);
    const record = byId(fake, args.id);
    if (fake.world.missing.includes(args.path)) {
      throw new CommandFailure({ code: "INPUT_NOT_FOUND", message: `input not found: ${args.path}` });
    }
    const own = args.path === (record.kind === "extracted" ? record.source_path : record.output_path);
    const sha256 = own && record.sha256 ? record.sha256 : "0badc0de".repeat(8);
    return { matches: record.sha256 !== null && sha256 === record.sha256, sha256, expected: record.sha256 };
  },
  mail_copy: (args, fake) => {
    lockGate(fake);
    const template = fake.world.settings.mail.templates[args.index];
    if (!template) throw new CommandFailure({ code: "INVALID_ARGUMENT", message: `invalid argument: no mail template ${args.index}` });
    const record = byId(fake, args.id);
    const withPassword = template.body.includes("{password}") && record.encrypted;
    fake.world.clipboard = fill(template.body, record, withPassword ? (record.password ?? "") : "");
    fake.state.mailCopies = ((fake.state.mailCopies as number) ?? 0) + 1;
    if (!withPassword) return { clear_in_secs: null };
    const secs = fake.world.settings.clipboard.clear_after_secs;
    clearLater(fake, secs, fake.world.clipboard);
    return { clear_in_secs: secs };
  },
};
