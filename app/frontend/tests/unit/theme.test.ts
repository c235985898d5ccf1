import { beforeEach, describe, expect, it } from "vitest";
import { THEME_STORAGE_KEY, ThemeFollower, type ThemeHost } from "../../src/lib/theme";
import type { WindowTheme } from "../../src/lib/shell";

// A system preference the test can flip, standing in for the engine's media query.
class SystemScheme {
  private listeners = new Set<() => void>();
  query = {
    matches: false,
    addEventListener: (_: string, l: () => void) => this.listeners.add(l),
    removeEventListener: (_: string, l: () => void) => this.listeners.delete(l),
  };
  set(dark: boolean) {
    this.query.matches = dark;
    this.listeners.forEach((l) => l());
  }
}

function host(storage: Map<string, string> | null, system: SystemScheme) {
  const themes: WindowTheme[] = [];
  const h: ThemeHost = {
    root: document.documentElement,
    storage: storage && {
      getItem: (k) => storage.get(k) ?? null,
      setItem: (k, v) => void storage.set(k, v),
    },
    matchMedia: () => system.query as unknown as MediaQueryList,
    setWindowTheme: async (t) => void themes.push(t),
  };
  return { h, themes };
}

const root = () => document.documentElement;

describe("the theme follower", () => {
  let system: SystemScheme;
  beforeEach(() => {
    system = new SystemScheme();
    root().className = "";
    root().style.colorScheme = "";
  });

  it("applies the kept mode at start and tells the shell", () => {
    const { h, themes } = host(new Map([[THEME_STORAGE_KEY, "dark"]]), system);
    const f = new ThemeFollower(h);
    f.start();
    expect(root().classList.contains("dark")).toBe(true);
    expect(root().style.colorScheme).toBe("dark");
    expect(themes).toEqual(["dark"]);
  });

  it.each([
    ["nothing kept", new Map<string, string>()],
    ["a stray value kept", new Map([[THEME_STORAGE_KEY, "purple"]])],
    ["no storage", null],
  ])("follows the system with %s", (_name, storage) => {
    system.query.matches = true;
    const { h, themes } = host(storage, system);
    const f = new ThemeFollower(h);
    f.start();
    expect(f.chosen).toBe("system");
    expect(root().classList.contains("dark")).toBe(true);
    system.set(false);
    expect(root().classList.contains("dark")).toBe(false);
    expect(root().style.colorScheme).toBe("light");
    expect(themes).toEqual([null]);
  });

  it("keeps a chosen mode, stops tracking the system and sends null for system", () => {
    const storage = new Map<string, string>();
    const { h, themes } = host(storage, system);
    const f = new ThemeFollower(h);
    f.start();
    f.set("light");
    system.set(true);
    expect(root().classList.contains("dark")).toBe(false);
    f.set("system");
    expect(root().classList.contains("dark")).toBe(true);
    expect(storage.get(THEME_STORAGE_KEY)).toBe("system");
    f.set("system");
    expect(themes).toEqual([null, "light", null]);
    f.stop();
    system.set(false);
    expect(root().classList.contains("dark")).toBe(true);
  });

  it("suspends transitions during a switch", () => {
    const { h } = host(new Map(), system);
    const f = new ThemeFollower(h);
    f.start();
    const before = document.head.querySelectorAll("style").length;
    f.set("dark");
    const styles = [...document.head.querySelectorAll("style")];
    expect(styles.length).toBe(before + 1);
    expect(styles.at(-1)!.textContent).toContain("transition:none!important");
  });

  it("ignores a refused set_theme and a failing storage", async () => {
    const { h } = host(null, system);
    h.setWindowTheme = () => Promise.reject("Command plugin:window|set_theme not allowed by ACL");
    h.storage = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("full");
      },
    };
    const f = new ThemeFollower(h);
    f.start();
    f.set("dark");
    await Promise.resolve();
    expect(root().classList.contains("dark")).toBe(true);
  });
});
