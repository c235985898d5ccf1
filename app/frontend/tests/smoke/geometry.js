// Where a window stands and how large it may be, against the page it holds.
import { driver, run, settle, until } from "./harness.js";
import { xNumbers } from "./x11.js";

// Where a window stands on the screen, its window manager frame included.
export async function outerGeometry(id) {
  const info = await run("xwininfo", ["-id", String(id)], { timeout: 5000 }).then((r) => r.stdout, () => "");
  const field = (name) => Number(new RegExp(`${name}:\\s*(-?\\d+)`).exec(info)?.[1]);
  const extents = await xNumbers(["-id", String(id)], "_NET_FRAME_EXTENTS");
  const [left, right, top, bottom] = extents ?? [0, 0, 0, 0];
  return {
    x: field("Absolute upper-left X") - left,
    y: field("Absolute upper-left Y") - top,
    width: field("Width") + left + right,
    height: field("Height") + top + bottom,
    inner: field("Width"),
    innerHeight: field("Height"),
    frame: extents && { left, right, top, bottom },
  };
}

// The least and largest sizes the window manager lets the user give a window, as [width, height].
export async function sizeHints(id) {
  const out = await run("xprop", ["-id", String(id), "WM_NORMAL_HINTS"], { timeout: 5000 }).then((r) => r.stdout, () => "");
  const pair = (what) => {
    const m = new RegExp(`${what} size: (\\d+) by (\\d+)`).exec(out);
    return m ? [Number(m[1]), Number(m[2])] : null;
  };
  return { min: pair("minimum"), max: pair("maximum") };
}

// The quick panel against its window: the panel's content height, the page's viewport and the
// lowest button's bottom edge (CSS pixels), and the window's inner height on the screen.
export async function panelFit(id) {
  const page = await driver.execute(
    `const p = document.querySelector("[data-root=quick]");
     const bottoms = [...p.querySelectorAll("button")].map((b) => b.getBoundingClientRect().bottom);
     return { panel: Math.ceil(p.scrollHeight), viewport: innerHeight, buttons: Math.ceil(Math.max(0, ...bottoms)), scale: devicePixelRatio };`,
  );
  return { ...page, window: (await outerGeometry(id)).innerHeight };
}

export const fits = (f) => f.window === Math.round(Math.min(f.panel, 480) * f.scale) && Math.round(f.viewport * f.scale) === f.window;

// The panel grows when its row turns to the result and the window follows it a moment later; until
// the page has drawn at the new size a picture shows a band of nothing. Waits until the window is as
// high as the panel and the page as high as the window, and stays so over two drawn frames.
export async function settledPanel(id) {
  let fit = null;
  await until("the quick window as high as its panel", async () => {
    fit = await panelFit(id);
    if (!fits(fit)) return fit;
    await settle(driver, "return new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));");
    const again = await panelFit(id);
    return JSON.stringify(again) === JSON.stringify(fit) || again;
  }).catch(() => {});
  return fit;
}
