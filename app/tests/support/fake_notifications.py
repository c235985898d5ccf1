#!/usr/bin/python3
"""A stand-in for the desktop's notification service on the tests' private session bus (no real
notification daemon runs there). It records every call as one JSON line and, with --silent, takes
the name but never answers.

    fake_notifications.py --log FILE [--silent]
"""
import sys

import dbus
import dbus.service

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from fake_bus import serve  # noqa: E402

NAME = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, recorder, silent):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.record = recorder.record
        self.silent = silent
        self.next_id = 1

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("reply", "error"))
    def Notify(self, app, replaces, icon, summary, body, actions, hints, expire, reply, error):
        self.record({"method": "Notify", "app": str(app), "replaces": int(replaces), "icon": str(icon),
                     "summary": str(summary), "body": str(body), "actions": [str(a) for a in actions],
                     "hints": len(hints), "expire": int(expire)})
        if not self.silent:
            reply(dbus.UInt32(self.next_id))
            self.next_id += 1

    @dbus.service.method(NAME, in_signature="", out_signature="ssss", async_callbacks=("reply", "error"))
    def GetServerInformation(self, reply, error):
        self.record({"method": "GetServerInformation"})
        if not self.silent:
            reply("fake", "kesra-tests", "1", "1.2")


if __name__ == "__main__":
    serve(NAME, Notifications)
