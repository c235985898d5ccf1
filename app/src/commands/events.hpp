// Every event the back end sends the page, with its payload, sorted by name. An event sent under a
// name this table does not hold fails the wire test (the emit sites are read from the sources) and
// the command rig; the page can listen only for the names here.
#pragma once

#include <array>

#include "commands/answers.hpp"

namespace kesra::app::wire {

inline constexpr Record kAfterJob{"AfterJob", {{"on_complete", boolean}, {"auto_copy", boolean}}};
inline constexpr Record kJobId{"JobIdPayload", {{"job_id", uuid}}};
// Only `phase` may be null; `done`, `total` and `current` must hold a value in each progress
// event, even when no phase is given.
inline constexpr Record kJobProgress{"JobProgress",
                                     {{"job_id", uuid},
                                      {"phase", nullable(kJobPhase)},
                                      {"done", whole},
                                      {"total", whole},
                                      {"current", text}}};
inline constexpr Record kJobCandidate{"JobCandidate", {{"job_id", uuid}, {"done", whole}, {"total", whole}}};
inline constexpr Record kJobConfirm{"JobConfirm", {{"job_id", uuid}, {"count", whole}, {"exact", boolean}}};
// Carries the job's id beside the name, so that the page can tell which job the conflict belongs
// to when several are under way.
inline constexpr Record kJobConflict{"JobConflict", {{"job_id", uuid}, {"name", text}}};

// A job's end: the outcome is the report of its kind.
inline constexpr Record kCompressDone{
    "CompressDone",
    {{"job_id", uuid}, {"kind", words<"compress">}, {"outcome", record(kCompressReport)}, {"after", record(kAfterJob)}}};
inline constexpr Record kCompressEachDone{"CompressEachDone",
                                          {{"job_id", uuid},
                                           {"kind", words<"compress_each">},
                                           {"outcome", record(kCompressEachReport)},
                                           {"after", record(kAfterJob)}}};
inline constexpr Record kExtractDone{
    "ExtractDone",
    {{"job_id", uuid}, {"kind", words<"extract">}, {"outcome", record(kExtractReport)}, {"after", record(kAfterJob)}}};
inline constexpr Record kPdfProtectDone{
    "PdfProtectDone",
    {{"job_id", uuid}, {"kind", words<"pdf_protect">}, {"outcome", record(kPdfReport)}, {"after", record(kAfterJob)}}};
inline constexpr Record kPdfProtectEachDone{"PdfProtectEachDone",
                                            {{"job_id", uuid},
                                             {"kind", words<"pdf_protect_each">},
                                             {"outcome", record(kPdfEachReport)},
                                             {"after", record(kAfterJob)}}};
inline constexpr Record kPdfUnprotectDone{"PdfUnprotectDone",
                                          {{"job_id", uuid},
                                           {"kind", words<"pdf_unprotect">},
                                           {"outcome", record(kUnprotectReport)},
                                           {"after", record(kAfterJob)}}};
// One record serves failures of every job kind, so `kind` takes the whole kJobKind list instead of
// one fixed word. The five nullable fields give detail that only some errors have; `code`,
// `message` and `after` must hold a value.
inline constexpr Record kJobErrorPayload{"JobErrorPayload",
                                         {{"job_id", uuid},
                                          {"kind", kJobKind},
                                          {"code", text},
                                          {"message", text},
                                          {"format", nullable(object)},
                                          {"reason", nullable(text)},
                                          {"entry", nullable(text)},
                                          {"identified", nullable(object)},
                                          {"pdf_reason", nullable(text)},
                                          {"after", record(kAfterJob)}}};

// Signed, so a negative coordinate such as -3 still fits the declared shape.
inline constexpr Record kDragPosition{"DragPosition", {{"x", signed_whole}, {"y", signed_whole}}};
inline constexpr Record kDragPayload{"DragPayload", {{"paths", texts}, {"position", record(kDragPosition)}}};

inline constexpr std::array kEvents{
    Named{"clipboard://cleared", null},
    Named{"drag://drop", record(kDragPayload)},
    Named{"drag://enter", record(kDragPayload)},
    Named{"drag://leave", record(kDragPayload)},
    Named{"drag://over", record(kDragPayload)},
    Named{"job://candidate", record(kJobCandidate)},
    Named{"job://confirm", record(kJobConfirm)},
    Named{"job://conflict", record(kJobConflict)},
    Named{"job://described", record(kJobView)},
    Named{"job://done", variants<kCompressDone, kCompressEachDone, kExtractDone, kPdfProtectDone, kPdfProtectEachDone,
                                 kPdfUnprotectDone>},
    Named{"job://error", record(kJobErrorPayload)},
    Named{"job://progress", record(kJobProgress)},
    Named{"job://queued", record(kJobId)},
    Named{"job://started", record(kJobId)},
    Named{"panel://take", null},
    Named{"shell://request", null},
};
static_assert(sorted_names(kEvents));

} // namespace kesra::app::wire
