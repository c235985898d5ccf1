// A fresh frozen test clock as the page's clock in each test of the calling block, and the
// system's clock again after each; the getter gives the present test's clock.
import { afterEach, beforeEach } from "vitest";
import { systemClock, TestClock, useClock } from "../../src/lib/clock";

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
