/*
 * Builds the window entries at compile time into one constant array and serves both the whole list
 * and the lookup by label from it. The array has static storage, so the spans and pointers handed
 * out stay valid for the whole run.
 */
#include "config/window_entries.hpp"

#include <array>

namespace kesra::config {
namespace {

// The small windows float above the others without a frame and never take the focus.
constexpr shell::WindowEntry kFloating{
    .resizable = false,
    .maximizable = false,
    .minimizable = false,
    .decorations = false,
    .visible = false,
    .focus = false,
    .always_on_top = true,
    .skip_taskbar = true,
};

// Takes the entry by value, so the template passed in, such as kFloating, stays unchanged.
constexpr shell::WindowEntry with(shell::WindowEntry entry, std::string_view label, double width,
                                  double height) {
  entry.label = label;
  entry.width = width;
  entry.height = height;
  return entry;
}

constexpr shell::WindowEntry framed(std::string_view label, double width, double height,
                                    double min_width, double min_height) {
  // Starts from the entry type's own defaults, not from kFloating.
  shell::WindowEntry entry = with({}, label, width, height);
  entry.min_width = min_width;
  entry.min_height = min_height;
  return entry;
}

constexpr std::array<shell::WindowEntry, 5> kEntries = [] {
  std::array<shell::WindowEntry, 5> entries{
      framed("main", 760, 600, 420, 600),
      with(kFloating, "quick", 360, 160),
      framed("list", 560, 520, 380, 300),
      framed("identify", 480, 560, 360, 300),
      with(kFloating, "progress", 360, 120),
  };
  // Index 0 is "main"; reordering the list would turn on file drops for another window.
  entries[0].drag_drop_enabled = true;
  return entries;
}();

}  // namespace

std::span<const shell::WindowEntry> window_entries() { return kEntries; }

const shell::WindowEntry* window_entry(std::string_view label) {
  for (const auto& entry : kEntries) {
    if (entry.label == label) return &entry;
  }
  return nullptr;
}

}  // namespace kesra::config
