// The clipboard on Wayland compositors that offer clipboard control (sway and the other wlroots
// compositors, KWin): set, read and cleared through the compositor whatever window has the keyboard
// focus, and with no window at all. The window's own clipboard object cannot do that: a Wayland
// compositor takes a window's copy only with the focus and a fresh input serial, and shows it the
// clipboard only while it has the focus.
#pragma once

#include <memory>

#include "kesra/clipboard.hpp"

struct wl_display;

namespace kesra::shell::internal {

// A backend on its own event queue of the given connection, served by a thread of its own; null
// when the compositor offers no clipboard control or no seat. Any thread may call it.
std::unique_ptr<ClipboardBackend> wayland_clipboard_create(wl_display* display);

} // namespace kesra::shell::internal
