// The page's unlock prompt: turns a locked ledger into one question to the user. At most one
// question is open; ordinary asks while it is open share its answer, an ask for a change of the
// lock's own settings is refused at once. The lock screen shows `current` and calls finish().
import type { LockStatusView } from "../../api/wire";
import type { CommandLayer } from "../commands";
import { formattingTag } from "../i18n/language.svelte";

export class UnlockPrompt {
  current = $state<{ forChange: boolean } | null>(null);
  status = $state<LockStatusView | null>(null);
  private pending: Promise<boolean> | null = null;
  private resolve: ((passed: boolean) => void) | null = null;
  private givenUp: ((status: LockStatusView | null) => void)[] = [];

  constructor(private readonly layer: CommandLayer) {}

  install(): void {
    this.layer.registerUnlockPrompt((forChange) => this.ask(forChange));
  }

  ask(forChange = false): Promise<boolean> {
    if (this.pending) return forChange ? Promise.resolve(false) : this.pending;
    this.current = { forChange };
    this.pending = new Promise<boolean>((resolve) => {
      this.resolve = resolve;
    });
    void this.refresh();
    return this.pending;
  }

  async refresh(): Promise<LockStatusView | null> {
    try {
      this.status = await this.layer.commands.lockStatus();
    } catch {
      this.status = null;
    }
    return this.status;
  }

  // Called with the last status each time a question is answered false: the ledger stays closed.
  onGivenUp(listener: (status: LockStatusView | null) => void): void {
    this.givenUp.push(listener);
  }

  finish(result: boolean): void {
    const resolve = this.resolve;
    this.current = null;
    this.pending = null;
    this.resolve = null;
    if (!result) for (const listener of this.givenUp) listener(this.status);
    resolve?.(result);
  }
}

export function isFourDigits(text: string): boolean {
  return /^[0-9]{4}$/.test(text);
}

// Local hour and minute of a moment in seconds since 1970, in the system's own locale.
// In the page's language, like the sentence around it: a Japanese page with an English system
// would otherwise read "10:00 AM" inside Japanese text.
export function timeOfDay(seconds: number): string {
  return new Date(seconds * 1000).toLocaleTimeString(formattingTag(), { hour: "2-digit", minute: "2-digit" });
}
