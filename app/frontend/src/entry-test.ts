// The page of the page tests: the same start as the real page, over the fake shell.
import { fakeFromLocation, type FakeShell } from "../tests/fake/fake-shell";
import { start, type Started } from "./main";

declare global {
  interface Window {
    __kesraTest?: { fake: FakeShell; app: Started };
  }
}

const fake = fakeFromLocation(window.location.search);
window.__kesraTest = { fake, app: start(fake) };
