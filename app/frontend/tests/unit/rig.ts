// The set-up the unit tests share: the page's language and toasts, and a clock the test moves.
import { afterEach, beforeEach } from "vitest";
import { systemClock, TestClock, useClock } from "../../src/lib/clock";
import { setLanguage } from "../../src/lib/i18n/language.svelte";
import { shownToasts } from "../../src/lib/ui/toast";

// English in each test of the calling block and Japanese, the page's first language, again after;
// with `clearToasts` no toast of an earlier test is left.
export function englishEachTest({ clearToasts = false }: { clearToasts?: boolean } = {}): void {
  beforeEach(() => {
    if (clearToasts) shownToasts.length = 0;
    setLanguage("en");
  });
  afterEach(() => setLanguage("ja"));
}

// A fresh frozen test clock as the page's clock in each test of the calling block, and the
// system's clock again after each; the getter gives the present test's clock.
export function frozenClockEachTest(): () => TestClock {
  let clock = new TestClock();
  beforeEach(() => {
    clock = new TestClock();
    clock.freeze();
    useClock(clock);
  });
  afterEach(() => useClock(systemClock));
  return () => clock;
}
