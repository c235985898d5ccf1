// Start of a page in any window: the language from the back end first, then the root of the
// window's label, then the kept theme; the main, list and identify windows tell the back end once
// their first frame is painted, so that it shows them.
import { mount, unmount } from "svelte";
import "./app.css";
import Root from "./roots/Root.svelte";
import { afterFrames } from "./lib/frames";
import { applyBackendLanguage, createPage, type Page } from "./lib/page";
import type { Shell } from "./lib/shell";
import { ThemeFollower } from "./lib/theme";

export interface Started {
  shell: Shell;
  theme: ThemeFollower;
  page: Page;
  stop(): void;
}

// Shown by their own commands instead of by their first frame.
const PLACED_WINDOWS = new Set(["quick", "progress"]);

function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export async function start(shell: Shell, target: HTMLElement | null = document.getElementById("app")): Promise<Started> {
  if (!target) throw new Error("the page has no #app element");
  const theme = new ThemeFollower({
    root: document.documentElement,
    storage: localStore(),
    matchMedia: (q) => window.matchMedia(q),
    setWindowTheme: (t) => shell.setTheme(t),
  });
  const page = createPage(shell, theme, document.documentElement);
  await applyBackendLanguage(page.commands);
  const app = mount(Root, { target, props: { label: shell.label } });
  theme.start();
  if (!PLACED_WINDOWS.has(shell.label)) void afterFrames(2).then(() => page.commands.windowReady().catch(() => {}));
  return {
    shell,
    theme,
    page,
    stop() {
      theme.stop();
      void unmount(app);
    },
  };
}
