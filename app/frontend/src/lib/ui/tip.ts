// A short tooltip drawn by the page beside its element, for icon-only buttons: the web view's own
// tooltip for a title can come up far from the button. One element serves the whole page; it shows
// after a short rest of the pointer (or at once on keyboard focus) and goes on leaving, a click or
// Escape.
const REST_MS = 500;
const GAP_PX = 6;

let shown: HTMLElement | null = null;
let owner: HTMLElement | null = null;
let pendingFor: HTMLElement | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;

function bubble(): HTMLElement {
  if (shown?.isConnected) return shown;
  shown = document.createElement("div");
  shown.setAttribute("role", "tooltip");
  shown.dataset.tip = "";
  shown.className =
    "bg-foreground text-background pointer-events-none fixed z-[65] max-w-60 rounded-md px-2 py-1 text-xs shadow-md";
  shown.hidden = true;
  document.body.append(shown);
  return shown;
}

function place(el: HTMLElement, text: string): void {
  if (text === "") return;
  const tip = bubble();
  tip.textContent = text;
  tip.hidden = false;
  const anchor = el.getBoundingClientRect();
  const box = tip.getBoundingClientRect();
  // Below the element, its end edges aligned; above it when there is no room below.
  const left = Math.max(4, Math.min(anchor.right - box.width, window.innerWidth - box.width - 4));
  const below = anchor.bottom + GAP_PX;
  const top = below + box.height <= window.innerHeight - 4 ? below : Math.max(4, anchor.top - GAP_PX - box.height);
  tip.style.left = `${Math.round(left)}px`;
  tip.style.top = `${Math.round(top)}px`;
  owner = el;
}

// Hides the tip (only when it is el's, or coming for el, when el is given).
function hide(el?: HTMLElement): void {
  if (el && owner !== el && pendingFor !== el) return;
  if (timer !== null) clearTimeout(timer);
  timer = null;
  pendingFor = null;
  if (shown) shown.hidden = true;
  owner = null;
}

export function tip(el: HTMLElement, text: string) {
  let current = text;
  const soon = () => {
    hide();
    pendingFor = el;
    timer = setTimeout(() => {
      timer = null;
      pendingFor = null;
      if (el.isConnected) place(el, current);
    }, REST_MS);
  };
  const now = () => {
    if (!el.matches(":focus-visible")) return;
    hide();
    place(el, current);
  };
  const away = () => hide(el);
  const key = (e: KeyboardEvent) => e.key === "Escape" && hide(el);
  el.addEventListener("pointerenter", soon);
  el.addEventListener("pointerleave", away);
  el.addEventListener("pointerdown", away);
  el.addEventListener("focus", now);
  el.addEventListener("blur", away);
  el.addEventListener("keydown", key);
  return {
    update(next: string) {
      current = next;
      if (owner === el && shown) shown.textContent = next;
    },
    destroy() {
      el.removeEventListener("pointerenter", soon);
      el.removeEventListener("pointerleave", away);
      el.removeEventListener("pointerdown", away);
      el.removeEventListener("focus", now);
      el.removeEventListener("blur", away);
      el.removeEventListener("keydown", key);
      hide(el);
    },
  };
}
