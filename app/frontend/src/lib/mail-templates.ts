// Which of the user's mail texts a record of a format offers: those for both formats and those for
// its own, each with its place in the full list (the index the back end takes).
import type { MailTemplate } from "../api/wire";

export interface OfferedTemplate {
  index: number;
  name: string;
}

export function offeredTemplates(templates: readonly Partial<MailTemplate>[], format: "zip" | "pdf"): OfferedTemplate[] {
  const offered: OfferedTemplate[] = [];
  templates.forEach((template, index) => {
    const kind = template?.kind ?? "both";
    if (kind === "both" || kind === format) offered.push({ index, name: String(template?.name ?? "") });
  });
  return offered;
}
