import { afterEach, describe, expect, it, vi } from "vitest";
import { afterFrames, nextFrame } from "../../src/lib/frames";

// A page whose frames come only when the test paints one, hidden or not as the test says.
function page(hidden: boolean) {
  const frames: FrameRequestCallback[] = [];
  vi.spyOn(document, "hidden", "get").mockImplementation(() => hidden);
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
  return {
    paint: () => frames.splice(0).forEach((cb) => cb(0)),
    hide: () => {
      hidden = true;
      document.dispatchEvent(new Event("visibilitychange"));
    },
  };
}

async function settled(p: Promise<void>): Promise<boolean> {
  let done = false;
  void p.then(() => (done = true));
  await Promise.resolve();
  await Promise.resolve();
  return done;
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("waiting for painted frames", () => {
  it("ends after that many frames in a shown page", async () => {
    const shown = page(false);
    const wait = afterFrames(2);
    shown.paint();
    expect(await settled(wait)).toBe(false);
    shown.paint();
    expect(await settled(wait)).toBe(true);
  });

  it("ends at once in a hidden page, which paints no frames", async () => {
    page(true);
    expect(await settled(afterFrames(2))).toBe(true);
  });

  it("ends when the page is hidden while it waits", async () => {
    const shown = page(false);
    const wait = afterFrames(2);
    shown.paint();
    shown.hide();
    expect(await settled(wait)).toBe(true);
  });
});

describe("work at the next frame", () => {
  it("runs once at the next painted frame, and not after its cancel", () => {
    const shown = page(false);
    const done: string[] = [];
    nextFrame(() => done.push("a"));
    const stop = nextFrame(() => done.push("b"));
    stop();
    expect(done).toEqual([]);
    shown.paint();
    shown.paint();
    expect(done).toEqual(["a"]);
  });

  it("runs in a hidden page, which paints no frames, and when the page is hidden while it waits", async () => {
    vi.useFakeTimers();
    try {
      page(true);
      const done: string[] = [];
      nextFrame(() => done.push("hidden"));
      vi.runAllTimers();
      expect(done).toEqual(["hidden"]);
      vi.restoreAllMocks();
      const shown = page(false);
      nextFrame(() => done.push("then hidden"));
      shown.hide();
      vi.runAllTimers();
      // The frame that comes after all changes nothing.
      shown.paint();
      expect(done).toEqual(["hidden", "then hidden"]);
    } finally {
      vi.useRealTimers();
    }
  });
});
