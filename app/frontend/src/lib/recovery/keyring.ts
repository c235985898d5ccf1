// What the keyring screen says for each way the keyring cannot keep the ledger's key.
import type { AppStatus, KeyringProblem } from "../../api/wire";
import type { MessageKey } from "../i18n/messages";

export interface KeyringTexts {
  title: MessageKey;
  body: MessageKey;
  // The packages that provide a Secret Service on Debian, for a desktop that has none.
  packages: boolean;
}

export const KEYRING_TEXTS: Readonly<Record<KeyringProblem, KeyringTexts>> = {
  keyring_missing: { title: "keyringMissingTitle", body: "keyringMissingBody", packages: true },
  keyring_no_default: { title: "keyringNoDefaultTitle", body: "keyringNoDefaultBody", packages: false },
  keyring_locked: { title: "keyringLockedTitle", body: "keyringLockedBody", packages: false },
};

// The package, and what it is, in the order the screen lists them.
export const KEYRING_PACKAGES: readonly { name: string; what: MessageKey }[] = [
  { name: "gnome-keyring", what: "keyringPackageGnome" },
  { name: "keepassxc", what: "keyringPackageKeepass" },
  { name: "kwalletmanager", what: "keyringPackageKwallet" },
];

export function keyringProblemOf(status: Pick<AppStatus, "problem"> | null): KeyringProblem | null {
  const problem = status?.problem;
  return problem && Object.hasOwn(KEYRING_TEXTS, problem) ? (problem as KeyringProblem) : null;
}
