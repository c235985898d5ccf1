// Where the compress, extract and PDF pages send their results, as the destination choice shows
// it ("beside_input" reads as "beside"), and the changes a choice makes: "A set folder" without a
// folder asks for one first, and a cancelled chooser stores nothing.
import type { Settings } from "../../api/wire";
import { toCommandError } from "../commands";
import type { Page } from "../page";
import { failureText } from "../texts/errors";
import { showToast } from "../ui/toast";
import { changeSetting } from "./change-setting";

export type DestinationValue = "beside" | "folder" | "ask";
export type DestinationPage = "compress" | "extract" | "pdf";

interface Place {
  location: string;
  folder: string | null;
}

function placeOf(s: Settings, which: DestinationPage): Place {
  if (which === "extract") return { location: s.extract.destination, folder: s.extract.folder };
  return which === "compress" ? s.output : s.pdf.output;
}

function setPlace(d: Settings, which: DestinationPage, value: DestinationValue, folder?: string): void {
  if (which === "extract") {
    d.extract.destination = value;
    if (folder !== undefined) d.extract.folder = folder;
    return;
  }
  const place = which === "compress" ? d.output : d.pdf.output;
  place.location = value === "beside" ? "beside_input" : value;
  if (folder !== undefined) place.folder = folder;
}

// What holds the page's "open the folder when done" flag.
export function openFolderOf(s: Settings, which: DestinationPage): { open_folder: boolean } {
  if (which === "extract") return s.extract;
  return which === "compress" ? s.output : s.pdf.output;
}

export function shownDestination(s: Settings, which: DestinationPage): DestinationValue {
  const { location } = placeOf(s, which);
  return location === "folder" || location === "ask" ? location : "beside";
}

export function destinationFolder(s: Settings, which: DestinationPage): string | null {
  return placeOf(s, which).folder;
}

type PageStores = Pick<Page, "settings" | "status">;

// The folder chooser, starting in the stored folder; a chosen folder is stored with "folder".
export async function pickDestinationFolder(page: PageStores, which: DestinationPage): Promise<void> {
  let chosen: string | null;
  try {
    chosen = await page.settings.pickFolder("output", destinationFolder(page.settings.value, which));
  } catch (failure) {
    showToast({ kind: "error", title: failureText(toCommandError(failure)) });
    return;
  }
  if (!chosen) return;
  const folder = chosen;
  await changeSetting((d) => setPlace(d, which, "folder", folder), page);
}

export async function chooseDestination(page: PageStores, which: DestinationPage, value: DestinationValue): Promise<void> {
  if (value === "folder" && !destinationFolder(page.settings.value, which)) {
    await pickDestinationFolder(page, which);
    return;
  }
  await changeSetting((d) => setPlace(d, which, value), page);
}
