// Desktop notifications through the freedesktop notification service on the session bus.
#pragma once

#include <string>
#include <string_view>

#include "kesra/i18n.hpp"

namespace kesra::app {

// How long a call waits for the service: the first start routes on the main thread, and a hung
// service must not hold it for D-Bus's default 25 s.
inline constexpr int kNotifyReplyTimeoutMs = 3000;

// "&", "<", ">" and the double quote as entities, the ampersand first.
std::string notification_body_escape(std::string_view body);

// One new notification from "Kesra-ZIP"; a failure is written to standard error.
void show_notification(std::string_view summary, std::string_view body);

// True when a notification service answers.
bool notifications_available();

} // namespace kesra::app
