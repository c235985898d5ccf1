// The light/dark follower of one window. It keeps the chosen mode in local storage (shared by all
// windows), applies it to <html> and tells the shell the window's own theme.
import type { WindowTheme } from "./shell";

export type ThemeMode = "light" | "dark" | "system";

export const THEME_STORAGE_KEY = "kesrazip.theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

export function isThemeMode(x: unknown): x is ThemeMode {
  return x === "light" || x === "dark" || x === "system";
}

export function windowTheme(mode: ThemeMode): WindowTheme {
  return mode === "system" ? null : mode;
}

export interface ThemeHost {
  root: HTMLElement;
  storage: Pick<Storage, "getItem" | "setItem"> | null;
  matchMedia: (query: string) => MediaQueryList;
  setWindowTheme: (theme: WindowTheme) => Promise<void>;
}

function readKept(storage: ThemeHost["storage"]): ThemeMode {
  try {
    const kept = storage?.getItem(THEME_STORAGE_KEY);
    return isThemeMode(kept) ? kept : "system";
  } catch {
    return "system";
  }
}

export class ThemeFollower {
  private mode: ThemeMode;
  private readonly query: MediaQueryList;
  private readonly onSystemChange = () => {
    if (this.mode === "system") this.apply();
  };

  constructor(private readonly host: ThemeHost) {
    this.mode = readKept(host.storage);
    this.query = host.matchMedia(DARK_QUERY);
    this.query.addEventListener("change", this.onSystemChange);
  }

  get chosen(): ThemeMode {
    return this.mode;
  }

  get dark(): boolean {
    return this.mode === "dark" || (this.mode === "system" && this.query.matches);
  }

  // Applies the kept mode; called once the root view is mounted.
  start(): void {
    this.apply();
    this.tellShell();
  }

  // A new mode from the settings: kept for the next window, applied now.
  set(mode: ThemeMode): void {
    const changed = mode !== this.mode;
    this.mode = mode;
    try {
      this.host.storage?.setItem(THEME_STORAGE_KEY, mode);
    } catch {
      // Storage full or refused: the mode still applies to this window.
    }
    this.apply();
    if (changed) this.tellShell();
  }

  stop(): void {
    this.query.removeEventListener("change", this.onSystemChange);
  }

  private tellShell(): void {
    this.host.setWindowTheme(windowTheme(this.mode)).catch(() => {});
  }

  private apply(): void {
    const root = this.host.root;
    const dark = this.dark;
    if (root.classList.contains("dark") === dark && root.style.colorScheme === (dark ? "dark" : "light")) return;
    // No colour may animate while the whole page changes scheme.
    const doc = root.ownerDocument;
    const freeze = doc.createElement("style");
    freeze.textContent = "*,*::before,*::after{transition:none!important}";
    doc.head.appendChild(freeze);
    root.classList.toggle("dark", dark);
    root.style.colorScheme = dark ? "dark" : "light";
    // Reading a computed style flushes the switch before transitions come back.
    const view = doc.defaultView;
    if (!view) {
      freeze.remove();
      return;
    }
    void view.getComputedStyle(doc.body ?? root).opacity;
    view.requestAnimationFrame(() => freeze.remove());
  }
}
