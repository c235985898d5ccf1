#!/usr/bin/python3
"""A stand-in for the desktop's notification service on the tests' private session bus (no real
notification daemon runs there). It records every call as one JSON line and, with --silent, takes
the name but never answers.

    fake_notifications.py --log FILE [--silent]
"""
import argparse
import json

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, log, silent):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.log = log
        self.silent = silent
        self.next_id = 1

    def record(self, entry):
        with open(self.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--silent", action="store_true")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    service = Notifications(bus, args.log, args.silent)
    loop = GLib.MainLoop()
    service.record({"method": "ready"})
    loop.run()
    del name


if __name__ == "__main__":
    main()
