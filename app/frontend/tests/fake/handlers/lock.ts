// The app lock as the back end keeps it: the passcode and its count of wrong entries in a row, the
// waits from the fifth on (doubling to a maximum), the unlocked period after a check, the change
// window that a check for a change opens, the policy's requirement and maximum, the recovery proof
// and the last-resort start over.
import type { LockStatusView } from "../../../src/api/wire";
import { now } from "../../../src/lib/clock";
import { CommandFailure, type FakeShell, type Handlers } from "../fake-shell";
import { DATA_DIR, lockOff } from "../scenarios";

export const FREE_TRIES = 5;
export const CHANGE_WINDOW_MS = 120_000;
export const GRACE_CHOICES = [-1, 0, 60, 300, 900, 3600];
// Recovery files the fake knows: one of another ledger, and one whose passphrase is refused.
export const OTHER_LEDGER_FILE = "/home/kesra/other-ledger.kesrakey";

const LOCKED = { code: "LEDGER_LOCKED", message: "the ledger is locked: confirm it is you first" };
const invalid = (text: string) => new CommandFailure({ code: "INVALID_ARGUMENT", message: `invalid argument: ${text}` });
const denied = (key: string) => new CommandFailure({ code: "POLICY_DENIED", message: `an administrator policy does not allow this (${key})` });

// The lock as the page sees it, from the stored state and the time now.
export function lockView(fake: FakeShell): LockStatusView {
  const { lock, lockBook: book } = fake.world;
  const on = lock.on;
  return {
    ...structuredClone(lock),
    method: on ? lock.method : "none",
    tries_left: Math.max(0, FREE_TRIES - book.wrong),
    may_start_over: on && book.wrong >= FREE_TRIES,
    in_grace: on && book.graceUntil > now(),
    wait_until: book.waitUntil,
  };
}

// What every command that reads the ledger passes first: a lock in force refuses outside its
// unlocked period (a restored ledger still choosing its method is not held).
export function lockGate(fake: FakeShell): void {
  const lock = lockView(fake);
  if (lock.on && !lock.needs_method && !lock.in_grace) throw new CommandFailure(LOCKED);
}

function startGrace(fake: FakeShell, secs: number): void {
  const ms = secs < 0 ? Number.POSITIVE_INFINITY : Math.max(secs, 10) * 1000;
  fake.world.lockBook.graceUntil = now() + ms;
}

// A change of the lock's own settings while it is on needs a check made for it just before.
function takeChangeWindow(fake: FakeShell): void {
  const { lock, lockBook: book } = fake.world;
  if (!lock.on || lock.needs_method) return;
  if (book.changeUntil <= now()) throw new CommandFailure(LOCKED);
  book.changeUntil = 0;
}

function passed(fake: FakeShell, forChange: boolean | null | undefined): void {
  const book = fake.world.lockBook;
  book.wrong = 0;
  book.waitUntil = 0;
  startGrace(fake, fake.world.lock.grace_secs);
  if (forChange) book.changeUntil = now() + CHANGE_WINDOW_MS;
}

export const lockHandlers: Handlers = {
  lock_status: (_args, fake) => lockView(fake),
  lock_os_status: (_args, fake) => ({ available: fake.world.lock.os_available, reason: fake.world.lock.os_reason ?? "" }),
  lock_verify_passcode: (args, fake) => {
    const { lock, lockBook: book } = fake.world;
    if (!lock.on || lock.method !== "passcode") return { result: "not_passcode" };
    const nowSecs = Math.floor(now() / 1000);
    if (book.waitUntil > nowSecs) return { result: "waiting", wait_until: book.waitUntil };
    if (/^[0-9]{4}$/.test(args.code) && args.code === book.passcode) {
      passed(fake, args.forChange);
      return { result: "accepted" };
    }
    book.wrong += 1;
    book.waitUntil =
      book.wrong >= FREE_TRIES ? nowSecs + Math.min(book.waitMax, book.waitBase * 2 ** (book.wrong - FREE_TRIES)) : 0;
    return { result: "wrong", tries_left: Math.max(0, FREE_TRIES - book.wrong), wait_until: book.waitUntil };
  },
  lock_verify_os: (args, fake) => {
    if (!fake.world.lock.os_available) return { result: "unavailable", reason: fake.world.lock.os_reason ?? "unsupported" };
    passed(fake, args.forChange);
    return { result: "verified" };
  },
  lock_recovery_proof: (args, fake) => {
    if (args.passphrase === "wrong passphrase") {
      throw new CommandFailure({ code: "WRONG_PASSWORD", message: "wrong password" });
    }
    if (args.path === OTHER_LEDGER_FILE) return false;
    passed(fake, true);
    return true;
  },
  lock_enable: (args, fake) => {
    const { lock, lockBook: book } = fake.world;
    if (args.method === "os" && !lock.os_available) throw invalid("the OS's check is not available here");
    if (args.method === "none") throw invalid("choose a method to turn the lock on");
    if (args.method === "passcode") {
      if (args.passcode !== args.confirm) throw invalid("the two passcodes differ");
      if (!/^[0-9]{4}$/.test(args.passcode ?? "")) throw invalid("the passcode must be four digits");
    }
    takeChangeWindow(fake);
    fake.world.lock = { ...lock, on: true, method: args.method, needs_method: false, policy_only: false };
    book.passcode = args.method === "passcode" ? (args.passcode ?? null) : null;
    book.wrong = 0;
    book.waitUntil = 0;
    startGrace(fake, fake.world.lock.grace_secs);
    return lockView(fake);
  },
  lock_disable: (_args, fake) => {
    const { lock, lockBook: book } = fake.world;
    if (lock.required) throw denied("RequireLedgerLock");
    if (lock.needs_method) throw invalid("choose a method first; the lock cannot be turned off here");
    takeChangeWindow(fake);
    fake.world.lock = { ...lock, on: false, method: "none" };
    Object.assign(book, { passcode: null, wrong: 0, waitUntil: 0, graceUntil: 0 });
    return lockView(fake);
  },
  lock_set_grace: (args, fake) => {
    const lock = fake.world.lock;
    if (!GRACE_CHOICES.includes(args.secs)) throw invalid("unknown grace period");
    const max = lock.max_grace_secs;
    if (max !== null && (args.secs === -1 || args.secs > max)) throw denied("LedgerLockMaxGraceSecs");
    takeChangeWindow(fake);
    fake.world.lock = { ...lock, grace_secs: args.secs };
    if (lock.on) startGrace(fake, args.secs);
    return lockView(fake);
  },
  lock_start_over: (_args, fake) => {
    const { lock, lockBook: book } = fake.world;
    if (fake.label !== "main") throw invalid("only from the main window");
    if (!lock.on || book.wrong < FREE_TRIES) {
      throw new CommandFailure({ code: "INTERNAL", message: "internal error: starting over is offered only after five wrong passcodes" });
    }
    const moved = `${DATA_DIR}/quarantine/kesra-start-over-${book.startOvers + 1}`;
    fake.world.lock = { ...lockOff(), grace_secs: lock.grace_secs, required: lock.required, max_grace_secs: lock.max_grace_secs };
    Object.assign(book, { passcode: null, wrong: 0, waitUntil: 0, graceUntil: 0, changeUntil: 0, startOvers: book.startOvers + 1 });
    fake.world.kesra.records = 0;
    return moved;
  },
};
