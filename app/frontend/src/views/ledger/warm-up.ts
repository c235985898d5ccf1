// The ledger view's first opening pays for what a page does only once: compiling the rows' code and
// looking up their styles and fonts. While the main window is idle after its start, one record is
// drawn as a card and as a table row off screen and taken away in the same task, so no frame ever
// shows it and nothing else sees it; an opening that comes first makes it needless.
import { flushSync, mount, unmount } from "svelte";
import type { LedgerRecord } from "../../lib/ledger/record";
import LedgerWarmRows from "./LedgerWarmRows.svelte";

// A record with most of the badges and controls a row can show, so that their paths run once.
const SAMPLE: LedgerRecord = {
  id: "00000000-0000-4000-8000-000000000000",
  status: "ok",
  label: "写真 photos-2026-12.pdf",
  source_path: "/",
  output_path: "/",
  zip_size: 1536,
  entry_count: 1,
  note: "メモ note",
  created_at: "2026-01-01T00:00:00Z",
  sha256: "0".repeat(64),
  verified: false,
  encrypted: true,
  purged_at: null,
  kind: "created",
  format: "pdf",
  restrictions: { no_print: true, no_copy: true, no_modify: true },
  recovered_at: "2026-01-01T00:00:00Z",
};

export function drawLedgerRowsOnce(): void {
  const box = document.createElement("div");
  box.setAttribute("aria-hidden", "true");
  box.inert = true;
  box.style.cssText = "position:fixed;left:-20000px;top:0;width:1100px;visibility:hidden;pointer-events:none";
  document.body.appendChild(box);
  try {
    const rows = mount(LedgerWarmRows, { target: box, props: { record: SAMPLE } });
    flushSync();
    void box.getBoundingClientRect().height;
    void unmount(rows);
  } finally {
    box.remove();
  }
}
