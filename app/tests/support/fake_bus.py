"""What the tests' fake D-Bus services share: the command line (--log FILE, --silent), the record
of every call as one JSON line, and taking the name on the session bus before the first "ready"
line is written."""
import argparse
import json

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


class Recorder:
    def __init__(self, log):
        self.log = log

    def record(self, entry):
        with open(self.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")


def serve(name, make_service):
    """Owns `name` on the session bus and runs make_service(bus, recorder, silent) until killed."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--silent", action="store_true")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    owned = dbus.service.BusName(name, bus, do_not_queue=True)
    recorder = Recorder(args.log)
    service = make_service(bus, recorder, args.silent)
    recorder.record({"method": "ready"})
    GLib.MainLoop().run()
    del owned, service
