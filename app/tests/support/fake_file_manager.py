#!/usr/bin/python3
"""A stand-in for the desktop's file manager on a test's private session bus (no file manager runs
there). It records every ShowItems call as one JSON line and, with --silent, takes the name but
never answers.

    fake_file_manager.py --log FILE [--silent]
"""
import argparse
import json

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus, log, silent):
        super().__init__(bus, "/org/freedesktop/FileManager1")
        self.log = log
        self.silent = silent

    def record(self, entry):
        with open(self.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    @dbus.service.method(NAME, in_signature="ass", out_signature="", async_callbacks=("reply", "error"))
    def ShowItems(self, uris, startup_id, reply, error):
        self.record({"method": "ShowItems", "uris": [str(u) for u in uris], "startup_id": str(startup_id)})
        if not self.silent:
            reply()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--silent", action="store_true")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    service = FileManager(bus, args.log, args.silent)
    service.record({"method": "ready"})
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
