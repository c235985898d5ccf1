// A password on screen only while shown: masked again after the re-mask time, and every mask
// releases the capture guard the reveal armed.
import { after } from "../clock";
import type { Page } from "../page";

export class MaskedReveal {
  shown = $state<string | null>(null);
  #stopRemask: (() => void) | null = null;
  #page: Pick<Page, "commands" | "settings">;

  constructor(page: Pick<Page, "commands" | "settings">) {
    this.#page = page;
  }

  mask = (): void => {
    if (this.shown === null) return;
    void this.#page.commands.captureRelease();
    this.shown = null;
    this.#stopRemask?.();
    this.#stopRemask = null;
  };

  // Shows what `reveal` answers, or masks when shown; a failure goes to `fail`.
  async toggle(reveal: () => Promise<unknown>, fail: (failure: unknown) => void): Promise<void> {
    if (this.shown !== null) {
      this.mask();
      return;
    }
    try {
      const answer = await reveal();
      if (typeof answer !== "string") return;
      this.shown = answer;
      this.#stopRemask?.();
      this.#stopRemask = after(Math.max(1, this.#page.settings.value.reveal_remask_secs) * 1000, this.mask);
    } catch (failure) {
      fail(failure);
    }
  }
}
