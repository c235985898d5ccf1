// The desktop's windows as the X server and the window manager see them.
import { check, driver, LONG_MS, run, until } from "./harness.js";
import { switchToRoot } from "./page.js";

// The desktop's managed windows as the window manager lists them (shown or minimised), with titles.
export async function xWindows() {
  const list = await run("xprop", ["-root", "_NET_CLIENT_LIST"], { timeout: 5000 }).then((r) => r.stdout, () => "");
  const windows = [];
  for (const id of list.match(/0x[0-9a-f]+/gi) ?? []) {
    const name = await run("xprop", ["-id", id, "_NET_WM_NAME"], { timeout: 5000 }).then(
      (r) => /= "(.*)"\s*$/.exec(r.stdout)?.[1] ?? null,
      () => null,
    );
    windows.push({ id: parseInt(id, 16), name });
  }
  return windows;
}

// The window titled exactly so, once the window manager shows it.
export async function windowTitled(title, ms = LONG_MS) {
  let found = null;
  await until(`the window "${title}"`, async () => {
    const windows = await xWindows();
    found = windows.find((w) => w.name === title) ?? null;
    return found !== null || windows.map((w) => w.name);
  }, ms);
  return found;
}

export const windowGone = (id, what, ms = LONG_MS) =>
  until(what, async () => !(await xWindows()).some((w) => w.id === id), ms);

// The value of one X property as xprop prints it (after "=", or after ":" for a window), or null.
export async function xValue(args, property) {
  const out = await run("xprop", [...args, property], { timeout: 5000 }).then((r) => r.stdout, () => "");
  if (/:\s+not found\.\s*$/.test(out)) return null;
  return /^[^=:]*[=:]\s*(.*)$/m.exec(out)?.[1] ?? null;
}

export async function xNumbers(args, property) {
  const value = await xValue(args, property);
  return value === null ? null : value.split(",").map((v) => Number(v.trim()));
}

export const xState = async (id) => ((await xValue(["-id", String(id)], "_NET_WM_STATE")) ?? "").split(",").map((s) => s.trim()).filter(Boolean);

export async function activeWindow() {
  const id = /0x[0-9a-f]+/i.exec((await xValue(["-root"], "_NET_ACTIVE_WINDOW")) ?? "")?.[0];
  return id ? parseInt(id, 16) : 0;
}

// window_ready shows a window with the focus once its page is laid out; the late fallback for a
// page that has not reported within 4 s does not. A loaded machine's first page load can take that
// long, so a window whose page finished loading after 3 s is not held to the focus.
export const checkFocused = (id, what, root) =>
  until(`${what} with the focus`, async () => (await activeWindow()) === id).then(
    () => check(`${what} takes the focus`, true),
    async (e) => {
      const loaded = (await switchToRoot(root))
        ? await driver.execute("return performance.getEntriesByType('navigation')[0]?.loadEventEnd ?? 0;").catch(() => 0)
        : 0;
      if (loaded >= 3000) check(`${what} takes the focus (shown by the late fallback: its page loaded in ${Math.round(loaded)} ms)`, true);
      else check(`${what} takes the focus`, false, `${String(e)}; page loaded in ${Math.round(loaded)} ms`);
    },
  );
