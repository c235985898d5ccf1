// Start of a page in any window: mount the root of the window's label, then apply the kept theme.
import { mount, unmount } from "svelte";
import "./app.css";
import Root from "./roots/Root.svelte";
import type { Shell } from "./lib/shell";
import { ThemeFollower } from "./lib/theme";

export interface Started {
  shell: Shell;
  theme: ThemeFollower;
  stop(): void;
}

function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function start(shell: Shell, target: HTMLElement | null = document.getElementById("app")): Started {
  if (!target) throw new Error("the page has no #app element");
  const theme = new ThemeFollower({
    root: document.documentElement,
    storage: localStore(),
    matchMedia: (q) => window.matchMedia(q),
    setWindowTheme: (t) => shell.setTheme(t),
  });
  const app = mount(Root, { target, props: { label: shell.label } });
  theme.start();
  return {
    shell,
    theme,
    stop() {
      theme.stop();
      void unmount(app);
    },
  };
}
