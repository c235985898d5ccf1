// The reveal of passwords kept from an extraction, behind the system's identity check; the page
// installs it at start, and the password display offers the eye button for such passwords only
// while one is installed.
export type KeptReveal = (id: string, owner: boolean) => Promise<string | null>;

let keptReveal: KeptReveal | null = null;

export function installKeptReveal(reveal: KeptReveal | null): void {
  keptReveal = reveal;
}

export function currentKeptReveal(): KeptReveal | null {
  return keptReveal;
}
