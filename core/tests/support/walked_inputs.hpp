// The inputs below one root, walked as a compress job walks them, for tests that build archives.
#pragma once

#include <filesystem>
#include <utility>

#include <gtest/gtest.h>

#include "kesra/compress_inputs.hpp"

namespace kesra::test {

// A walk that fails fails the test and gives an empty set.
inline InputSet walk(const std::filesystem::path& root) {
    const std::filesystem::path roots[] = {root};
    auto set = source_walk_inputs(roots);
    if (!set.ok())
        ADD_FAILURE() << set.error().message();
    return std::move(set).value();
}

} // namespace kesra::test
