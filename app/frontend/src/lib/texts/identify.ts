// The wording of one file's identification: its title, confidence, kind, warnings and sources.
import { currentLanguage, t } from "../i18n/language.svelte";
import type { MessageKey } from "../i18n/messages";
import type { Identification, TextPair } from "../stores/identify.svelte";

const KINDS: Record<string, MessageKey> = {
  image: "kindImage",
  video: "kindVideo",
  audio: "kindAudio",
  document: "kindDocument",
  spreadsheet: "kindSpreadsheet",
  presentation: "kindPresentation",
  ebook: "kindEbook",
  executable: "kindExecutable",
  script: "kindScript",
  package: "kindPackage",
  archive: "kindArchive",
  compressed: "kindCompressed",
  installer: "kindInstaller",
  disk_image: "kindDiskImage",
  font: "kindFont",
  database: "kindDatabase",
  model: "kindModel",
  text: "kindText",
  other: "kindOther",
  unknown: "kindUnknown",
};

export const KIND_IDS = Object.keys(KINDS);

export function kindName(kind: string): string {
  return t(Object.hasOwn(KINDS, kind) ? KINDS[kind] : "kindOther");
}

export function identifiedName(id: Pick<Identification, "confidence" | "name" | "short_name">): string {
  if (id.confidence === "unknown") return t("idUnknownTitle");
  if (id.short_name && id.short_name !== id.name) return t("idShortAndName", { short_name: id.short_name, name: id.name });
  return id.name;
}

export function confidenceText(confidence: string): string {
  if (confidence === "certain") return t("idCertain");
  if (confidence === "likely") return t("idLikely");
  return t("idNotIdentified");
}

// The text of one warning; a warning this page does not know has none.
export function warningText(warning: string, id: Pick<Identification, "file_extension" | "kind">): string | null {
  switch (warning) {
    case "extension_mismatch":
      return t("idWarnMismatch", { file_extension: id.file_extension ?? "", kind: kindName(id.kind) });
    case "executable":
      return t("idWarnExecutable");
    case "double_extension":
      return t("idWarnDouble");
    case "macros":
      return t("idWarnMacros");
    default:
      return null;
  }
}

// The warnings shown for a card, in order: a guide's caution stands in for the program warning.
export function shownWarnings(id: Identification): string[] {
  return id.warnings
    .filter((w) => !(w === "executable" && id.guide?.caution))
    .map((w) => warningText(w, id))
    .filter((text): text is string => text !== null);
}

export function referenceLines(reference: string | null): string[] {
  if (!reference) return [];
  return reference
    .split(";")
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "")
    .map((piece) => {
      const at = piece.indexOf(":");
      const source = at < 0 ? "" : piece.slice(0, at);
      const value = at < 0 ? piece : piece.slice(at + 1);
      if (source === "tika") return t("idTika", { value });
      if (source === "pronom") return `PRONOM ${value}`;
      if (source === "spec") return t("idSpec", { value });
      return piece;
    });
}

// The back end's text in the page language, shown as it is.
export function pairText(pair: TextPair): string {
  return currentLanguage() === "en" ? pair.en : pair.ja;
}

// The host name of a link, or nothing for a text that is no link.
export function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return "";
  }
}
