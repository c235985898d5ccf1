// Rules shared by the forms that take a passphrase: lengths in code points, the sealing minimum,
// the date in proposed file names, and the debounced hint that a passphrase is easy to guess.
import { after, now } from "../clock";

// A passphrase that seals a backup or a recovery key needs this many code points.
export const SEALING_MINIMUM = 10;
// Fewer than 10^10 guesses.
export const WEAK_BITS = 10 * Math.log2(10);
const WEAK_DELAY_MS = 250;

export function codePoints(text: string): number {
  return [...text].length;
}

export function isWeakRating(answer: unknown): boolean {
  const bits = (answer as { bits?: unknown } | null)?.bits;
  return typeof bits === "number" && bits < WEAK_BITS;
}

// Today in UTC as YYYYMMDD.
export function utcDate(ms: number = now()): string {
  return new Date(ms).toISOString().slice(0, 10).replaceAll("-", "");
}

// The weak flag of a passphrase field: an empty text clears it at once; any other is rated 250 ms
// after the last change, and only an answer for the text the field still holds counts.
export class WeakHint {
  weak = $state(false);
  private text = "";
  private cancel: (() => void) | null = null;

  constructor(private readonly rate: (password: string) => Promise<unknown>) {}

  change(text: string): void {
    this.text = text;
    this.cancel?.();
    this.cancel = null;
    if (text === "") {
      this.weak = false;
      return;
    }
    this.cancel = after(WEAK_DELAY_MS, () => {
      this.cancel = null;
      void this.rate(text).then(
        (answer) => {
          if (this.text === text) this.weak = isWeakRating(answer);
        },
        () => {
          if (this.text === text) this.weak = false;
        },
      );
    });
  }

  stop(): void {
    this.cancel?.();
    this.cancel = null;
  }
}
