// The page of the page tests: the same start as the real page, over the fake shell, with a clock
// the tests move on.
import { fakeFromLocation, type FakeShell } from "../tests/fake/fake-shell";
import { TestClock, useClock } from "./lib/clock";
import { toast } from "svelte-sonner";
import { showToast, shownToasts, type ToastRequest } from "./lib/ui/toast";
import { start, type Started } from "./main";

declare global {
  interface Window {
    __kesraTest?: {
      fake: FakeShell;
      clock: TestClock;
      toasts: ToastRequest[];
      app: Started | null;
      // Closes every toast, so that none lies over what a test clicks next.
      dismissToasts: () => void;
      // A toast as the page shows one, for what must stand above or beside it.
      showToast: typeof showToast;
    };
  }
}

const clock = new TestClock();
useClock(clock);
const fake = fakeFromLocation(window.location.search);
const test = { fake, clock, toasts: shownToasts, app: null as Started | null, dismissToasts: () => void toast.dismiss(), showToast };
window.__kesraTest = test;
void start(fake).then((app) => {
  test.app = app;
});
