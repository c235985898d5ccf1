/*
 * Checks that job phases and conflict choices keep their meaning when turned into wire names and
 * back, and what the reporter without anyone to ask answers. Each table row is run in both
 * directions, so a name changed on one side only fails.
 */
#include "kesra/job_reporter.hpp"

#include <gtest/gtest.h>

using namespace kesra;

TEST(JobReporter, WireNamesRoundTrip) {
    const std::pair<JobPhase, std::string_view> phases[] = {{JobPhase::compress, "compress"},
                                                            {JobPhase::verify, "verify"},
                                                            {JobPhase::hash, "hash"},
                                                            {JobPhase::extract, "extract"},
                                                            {JobPhase::purge, "purge"}};
    for (const auto& [phase, name] : phases) {
        EXPECT_EQ(job_phase_name(phase), name);
        EXPECT_EQ(job_phase_from_name(name), phase);
    }
    const std::pair<ConflictChoice, std::string_view> choices[] = {{ConflictChoice::overwrite, "overwrite"},
                                                                   {ConflictChoice::keep_both, "keep_both"},
                                                                   {ConflictChoice::skip, "skip"}};
    for (const auto& [choice, name] : choices) {
        EXPECT_EQ(conflict_choice_name(choice), name);
        EXPECT_EQ(conflict_choice_from_name(name), choice);
    }
    // Lookup is exact: a capital letter, or a hyphen for the underscore, gives an empty optional.
    EXPECT_FALSE(job_phase_from_name("Compress").has_value());
    EXPECT_FALSE(conflict_choice_from_name("keep-both").has_value());
}

TEST(JobReporter, NullReporterGivesTheCautiousAnswers) {
    NullJobReporter rep;
    // A refusal here and keep_both below mean that neither file is lost; apply_to_all stays false,
    // so later conflicts are asked about again.
    EXPECT_FALSE(rep.confirm_many(100001, true));
    const ConflictAnswer a = rep.conflict("a.txt");
    EXPECT_EQ(a.choice, ConflictChoice::keep_both);
    EXPECT_FALSE(a.apply_to_all);
}
