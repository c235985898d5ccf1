// How far the toasts reach up from the window's bottom edge, in CSS pixels (0 while none shows).
// The main view leaves that much room below its content, and what asks for an answer scrolls
// above it rather than standing under a toast.
export const toastRoom = $state({ px: 0 });

// Follows the toast area below `host` until the returned stop is called.
export function followToasts(host: HTMLElement): () => void {
  let frame = 0;
  const measure = () => {
    frame = 0;
    const tops = [...host.querySelectorAll<HTMLElement>("[data-sonner-toast]:not([data-removed='true'])")]
      .map((toast) => toast.getBoundingClientRect())
      .filter((box) => box.height > 0)
      .map((box) => box.top);
    const px = tops.length > 0 ? Math.max(0, Math.ceil(window.innerHeight - Math.min(...tops))) : 0;
    if (px !== toastRoom.px) toastRoom.px = px;
    document.documentElement.style.setProperty("--toast-room", `${px}px`);
  };
  const later = () => {
    if (frame === 0) frame = requestAnimationFrame(measure);
  };
  // A toast slides in and out by transitions, which change no attribute at their end.
  const watch = new MutationObserver(later);
  watch.observe(host, { childList: true, subtree: true, attributes: true });
  host.addEventListener("transitionend", later);
  window.addEventListener("resize", later);
  later();
  return () => {
    watch.disconnect();
    host.removeEventListener("transitionend", later);
    window.removeEventListener("resize", later);
    if (frame !== 0) cancelAnimationFrame(frame);
  };
}

// Keeps `el` in view above the toasts while it is shown: on each change of their height it is
// scrolled, as little as needed, to stand clear of them.
export function clearOfToasts(el: HTMLElement) {
  $effect(() => {
    const px = toastRoom.px;
    el.style.scrollMarginBottom = `${px + 8}px`;
    const box = el.getBoundingClientRect();
    if (box.bottom > window.innerHeight - px) el.scrollIntoView({ block: "nearest" });
  });
}
