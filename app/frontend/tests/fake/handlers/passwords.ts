// The password commands as the back end answers them: reveal and copy of a record's password
// (the copy cleared after its time, then "clipboard://cleared"), the capture guard's release, the
// strength estimates, and the identity-check offers, which this system never has.
import { CommandFailure, type FakeShell, type Handlers } from "../fake-shell";
import { clearLater } from "../jobs";
import { lockGate } from "./lock";

const GUESSES_1 = 3e7;
const GUESSES_100 = 3e9;

function crackTime(log10Seconds: number) {
  const s = 10 ** log10Seconds;
  const units: [string, number][] = [
    ["seconds", 1],
    ["minutes", 60],
    ["hours", 3600],
    ["days", 86400],
    ["years", 31557600],
  ];
  if (s < 1) return { log10_seconds: log10Seconds, unit: "instant", amount: 0 };
  if (log10Seconds >= Math.log10(31557600 * 1e9)) return { log10_seconds: log10Seconds, unit: "impossible", amount: 0 };
  if (log10Seconds >= Math.log10(31557600 * 1e4)) return { log10_seconds: log10Seconds, unit: "many_years", amount: 0 };
  let [unit, size] = units[0];
  for (const [u, sz] of units) if (s >= sz) [unit, size] = [u, sz];
  return { log10_seconds: log10Seconds, unit, amount: Math.round(s / size) };
}

export function estimate(bits: number) {
  const log10Guesses = (bits - 1) * Math.log10(2);
  const gpu100 = crackTime(log10Guesses - Math.log10(GUESSES_100));
  return {
    bits,
    gpu1: crackTime(log10Guesses - Math.log10(GUESSES_1)),
    gpu100,
    weak: gpu100.log10_seconds < Math.log10(31557600),
  };
}

// A record's password passes the lock first, as every ledger read does.
function record(fake: FakeShell, id: string) {
  lockGate(fake);
  const held = fake.world.records[id];
  if (!held) throw new CommandFailure({ code: "INVALID_ARGUMENT", message: `invalid argument: no ledger record with id ${id}` });
  return held;
}

export const passwordHandlers: Handlers = {
  password_reveal: (args, fake) => {
    const held = record(fake, args.id);
    if (held.kept) {
      throw new CommandFailure({ code: "INVALID_ARGUMENT", message: `invalid argument: record ${args.id} is of kind "extracted"` });
    }
    fake.state.reveals = ((fake.state.reveals as number) ?? 0) + 1;
    return held.password ?? "";
  },
  password_copy: (args, fake) => {
    const held = record(fake, args.id);
    const secs = fake.world.settings.clipboard.clear_after_secs;
    fake.world.clipboard = held.password ?? "";
    clearLater(fake, secs, fake.world.clipboard);
    return { clear_in_secs: secs };
  },
  capture_release: (_args, fake) => {
    fake.state.captureReleases = ((fake.state.captureReleases as number) ?? 0) + 1;
    return null;
  },
  strength_for_policy: (args) => {
    const alphabet = (args.excludeLookalikes ? 57 : 62) + (args.symbols ? 28 : 0);
    return estimate(Math.log2(alphabet) * args.length);
  },
  // A rough pattern estimate: what the characters used would allow, less for repeats.
  strength_for_password: (args) => {
    const p = args.password;
    let alphabet = 0;
    if (/[a-z]/.test(p)) alphabet += 26;
    if (/[A-Z]/.test(p)) alphabet += 26;
    if (/[0-9]/.test(p)) alphabet += 10;
    if (/[^A-Za-z0-9]/.test(p)) alphabet += 32;
    const distinct = new Set(p).size;
    return estimate(Math.log2(Math.max(2, alphabet)) * Math.min(p.length, distinct + 1));
  },
  ledger_unlock_status: () => ({ available: false, reason: "disabled", built_in: false }),
  ledger_unlock_start: () => ({ result: "unavailable", reason: "disabled" }),
  // The record whose saved password opened an archive: its label and creation time, or null.
  ledger_unlock_source: (args, fake) => {
    lockGate(fake);
    const record = fake.world.ledger.find((r) => r.id === args.id);
    return record ? { id: record.id, name: record.label, created_at: record.created_at } : null;
  },
  extracted_password_reveal: () => ({ result: "unavailable", reason: "disabled" }),
};
