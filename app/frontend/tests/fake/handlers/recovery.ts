// The ledger's safeguards as the back end answers them: reopening and resetting a ledger that
// cannot be opened, the portable key file, full backups, recovery keys, restores and the automatic
// backup.
import type { CommandAnswers } from "../../../src/api/commands.gen";
import { now } from "../../../src/lib/clock";
import { CommandFailure, type ErrorDto, type FakeShell, type Handlers } from "../fake-shell";
import { applyScenario, baseStatus, type World } from "../scenarios";
import { lockGate, lockView } from "./lock";
import { effectiveSettings, iso } from "./settings";

const invalid = (message: string) =>
  new CommandFailure({ code: "INVALID_ARGUMENT", message: `invalid argument: ${message}` });
const backupError = (message: string) => new CommandFailure({ code: "BACKUP_ERROR", message: `backup error: ${message}` });
const UNLOCK_FAILED: ErrorDto = {
  code: "UNLOCK_FAILED",
  message: "could not unlock the portable kesra (wrong passphrase or damaged key file)",
};

function status(world: World) {
  if ("fails" in world.status) throw new CommandFailure(world.status.fails);
  return world.status;
}

// The ledger is open from now on, in the mode the copy runs in.
function opened(world: World): void {
  world.status = { ...baseStatus(), mode: status(world).mode };
}

function needLedger(world: World): void {
  const s = status(world);
  if (!s.ready && s.error) throw new CommandFailure(s.error);
}

function needUnlocked(fake: FakeShell): void {
  needLedger(fake.world);
  lockGate(fake);
}

// The present ledger's lock lets a restore through while unlocked, or once after a check made for
// a change.
function restoreAllowed(fake: FakeShell): boolean {
  const lock = lockView(fake);
  if (!status(fake.world).ready || !lock.on || lock.needs_method || lock.in_grace) return true;
  const book = fake.world.lockBook;
  if (book.changeUntil <= now()) return false;
  book.changeUntil = 0;
  return true;
}

function needPortable(world: World): void {
  if (status(world).mode !== "portable") throw invalid("not a portable copy");
}

function sealWith(fake: FakeShell, path: string, passphrase: string, magic: string): void {
  needUnlocked(fake);
  if ([...passphrase].length < 10) throw invalid("the passphrase must be at least 10 characters");
  fake.world.recovery.written[path] = magic;
}

// A passcode lock inside the backup: five tries, then waits from 300 s doubling up to an hour.
function backupPasscodeAnswer(world: World, passcode: string | null): CommandAnswers["backup_import"] | null {
  const r = world.recovery;
  if (r.backupPasscode === null) return null;
  const nowSecs = Math.floor(now() / 1000);
  if (passcode === null) return { result: "needs_backup_passcode" };
  if (r.backupPasscodeWait > nowSecs) return { result: "waiting", wait_until: r.backupPasscodeWait };
  if (passcode === r.backupPasscode) {
    r.backupPasscodeWrong = 0;
    r.backupPasscodeWait = 0;
    return null;
  }
  r.backupPasscodeWrong++;
  const wrong = r.backupPasscodeWrong;
  r.backupPasscodeWait = wrong >= 5 ? nowSecs + Math.min(3600, 300 * 2 ** (wrong - 5)) : 0;
  return { result: "wrong", tries_left: Math.max(0, 5 - wrong), wait_until: r.backupPasscodeWait };
}

function sourceOk(source: Record<string, unknown>): boolean {
  if (source.kind === "backup") return typeof source.path === "string";
  return source.kind === "snapshot" && typeof source.key === "string" && typeof source.snapshot === "string";
}

export const recoveryHandlers: Handlers = {
  kesra_reopen: (_args, fake) => {
    const next = fake.world.recovery.reopen.shift();
    if (next === "ready") opened(fake.world);
    else if (next) applyScenario(fake.world, next);
    return { ...structuredClone(status(fake.world)), theme: fake.world.settings.theme };
  },
  kesra_reset: (_args, fake) => {
    const s = status(fake.world);
    if (s.ready || !s.can_reset) throw invalid("the ledger can only be started over when it cannot be opened");
    opened(fake.world);
    fake.world.kesra = { ...fake.world.kesra, records: 0, recovery_key_created_at: null };
    // Where the old ledger was put aside.
    return `${fake.world.kesra.data_dir}/reset-1`;
  },
  portable_create: (args, fake) => {
    needPortable(fake.world);
    if (fake.world.recovery.portablePassphrase !== null) throw invalid("this portable kesra already has a key");
    fake.world.recovery.portablePassphrase = args.passphrase;
    opened(fake.world);
    return null;
  },
  portable_unlock: (args, fake) => {
    needPortable(fake.world);
    const stored = fake.world.recovery.portablePassphrase;
    if (stored === null) throw invalid("this portable kesra has not been set up yet");
    if (args.passphrase !== stored) throw new CommandFailure(UNLOCK_FAILED);
    opened(fake.world);
    return null;
  },
  portable_has_passphrase: (_args, fake) => {
    needPortable(fake.world);
    return fake.world.recovery.portablePassphrase !== "";
  },
  portable_change_passphrase: (args, fake) => {
    needPortable(fake.world);
    if (args.old !== (fake.world.recovery.portablePassphrase ?? "")) throw new CommandFailure(UNLOCK_FAILED);
    fake.world.recovery.portablePassphrase = args.new;
    return null;
  },
  backup_export: (args, fake) => {
    sealWith(fake, args.path, args.passphrase, "KRBK");
    return null;
  },
  recovery_key_export: (args, fake) => {
    sealWith(fake, args.path, args.passphrase, "KRRK");
    fake.world.kesra.recovery_key_created_at = iso(now());
    return null;
  },
  backup_import: (args, fake) => {
    const world = fake.world;
    if (!sourceOk(args.source)) {
      throw 'invalid args `source` for command `backup_import`: expected {"kind": "backup", "path"} or {"kind": "snapshot", "key", "snapshot"}';
    }
    const queued = world.recovery.imports.shift();
    if (queued && "fails" in queued) throw new CommandFailure(queued.fails as ErrorDto);
    if (queued && queued.result !== "restored") return structuredClone(queued);
    if (!queued) {
      if (!restoreAllowed(fake)) return { result: "needs_check" };
      if (args.passphrase !== world.recovery.backupPassphrase) {
        throw backupError("wrong passphrase, or the backup file is corrupted");
      }
      // A ledger without records is replaced all the same; one with records only when asked to.
      const held = world.kesra.records;
      if (status(world).ready && !args.replace && held > 0) {
        throw new CommandFailure({
          code: "BACKUP_ERROR",
          message: `backup error: the ledger on this device holds ${held} ${held === 1 ? "record" : "records"}; restoring replaces it and keeps it as a .bak copy`,
          records: held,
        });
      }
      const locked = backupPasscodeAnswer(world, args.backupPasscode ?? null);
      if (locked) return locked;
    }
    opened(world);
    world.kesra = { ...world.kesra, records: 42, recovery_key_created_at: "2026-11-02T10:00:00Z" };
    if (world.recovery.restoredNeedsMethod) world.lock = { ...world.lock, on: true, method: "none", needs_method: true };
    return { result: "restored" };
  },
  auto_backup_now: (_args, fake) => {
    const world = fake.world;
    needLedger(world);
    const dir = effectiveSettings(fake).backup.auto_dir;
    if (dir === null) return null;
    world.kesra.auto_backup_dir = dir;
    const failure = world.recovery.autoBackupFails;
    if (failure) {
      if (!world.kesra.last_auto_backup_error) world.backupErrorSince = iso(now());
      world.kesra.last_auto_backup_error = failure;
      throw backupError(failure);
    }
    const at = iso(now());
    world.kesra.last_auto_backup_at = at;
    world.kesra.last_auto_backup_error = null;
    world.backupErrorSince = null;
    const path = `${dir}/kesra-${at.replace(/[-:]/g, "").replace("T", "-").replace("Z", "")}.db`;
    world.recovery.written[path] = "SQLite";
    return path;
  },
};
