// The quick and progress windows are sized and shown by the back end: once their first content is
// laid out they ask for their height with show true, then follow every change of that height. A
// first placement that fails leaves the window hidden and unfollowed.
import { tick } from "svelte";
import { afterFrames } from "./frames";

export type Place = (height: number, show: boolean) => Promise<unknown>;

export const panelHeight = (el: HTMLElement): number => Math.ceil(el.scrollHeight);

// Page scroll bars would take width from a window that is exactly as high as its content.
export function hidePageScrollBars(): () => void {
  const root = document.documentElement;
  const before = root.style.overflow;
  root.style.overflow = "hidden";
  return () => {
    root.style.overflow = before;
  };
}

export function placePanel(el: HTMLElement, place: Place, onPlaced: () => void = () => {}): () => void {
  let ended = false;
  let observer: ResizeObserver | null = null;
  void (async () => {
    await tick();
    await afterFrames(2);
    if (ended) return;
    let last = panelHeight(el);
    try {
      await place(last, true);
    } catch {
      return;
    }
    if (ended) return;
    onPlaced();
    observer = new ResizeObserver(() => {
      const height = panelHeight(el);
      if (height === last) return;
      last = height;
      place(height, false).catch(() => {});
    });
    observer.observe(el);
  })();
  return () => {
    ended = true;
    observer?.disconnect();
  };
}

export function onEscape(fn: () => void): () => void {
  const handler = (e: KeyboardEvent) => {
    if (e.key === "Escape") fn();
  };
  window.addEventListener("keydown", handler);
  return () => window.removeEventListener("keydown", handler);
}
