// The fake notification service (fake_notifications.py) on the window tests' private bus: it
// takes the service's name, records every call, and with `silent` never answers.
#pragma once

#include "support/fake_bus_service.hpp"

namespace kesra::test {

class FakeNotifications : public FakeBusService {
public:
    explicit FakeNotifications(bool silent)
        : FakeBusService(KESRA_FAKE_NOTIFICATIONS, DesktopSession::shared().env(), silent) {}

    // The Notify calls, once there are at least `count` of them or the time is up.
    std::vector<nlohmann::json> notifies(std::size_t count = 0,
                                         std::chrono::seconds within = std::chrono::seconds(20)) const {
        return calls_of("Notify", count, within);
    }
};

} // namespace kesra::test
