// Names the page gives to parts of the back end's declared answers; every shape is the generated
// one (commands.gen.ts).
import type { AppStatus, CommandAnswers, OutputSettings, PasswordSettings } from "./commands.gen";

export type {
  AppStatus,
  DefaultPasswordStatus,
  InterruptedNotice,
  KesraStatus,
  LockStatusView,
  MailTemplate,
  PolicyStatus,
  Settings,
  ShellStatus,
  SupportLinksStatus,
} from "./commands.gen";

export type Language = CommandAnswers["app_locale"];
// A keyring that cannot keep the ledger's key at all: no Secret Service, no default collection, or
// one left locked. The page shows them apart from the ledger's own problems.
export type KeyringProblem = Extract<NonNullable<AppStatus["problem"]>, `keyring_${string}`>;
export type Banner = NonNullable<CommandAnswers["banner_get"]>;
export type PasscodeOutcome = CommandAnswers["lock_verify_passcode"];
export type OsCheckOutcome = CommandAnswers["lock_verify_os"];
export type PasswordMode = PasswordSettings["mode"];
export type OutputLocation = OutputSettings["location"];
