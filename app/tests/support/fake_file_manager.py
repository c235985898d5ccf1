#!/usr/bin/python3
"""A stand-in for the desktop's file manager on a test's private session bus (no file manager runs
there). It records every ShowItems call as one JSON line and, with --silent, takes the name but
never answers.

    fake_file_manager.py --log FILE [--silent]
"""
import sys

import dbus.service

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from fake_bus import serve  # noqa: E402

NAME = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus, recorder, silent):
        super().__init__(bus, "/org/freedesktop/FileManager1")
        self.recorder = recorder
        self.silent = silent

    @dbus.service.method(NAME, in_signature="ass", out_signature="", async_callbacks=("reply", "error"))
    def ShowItems(self, uris, startup_id, reply, error):
        self.recorder.record({"method": "ShowItems", "uris": [str(u) for u in uris], "startup_id": str(startup_id)})
        if not self.silent:
            reply()


if __name__ == "__main__":
    serve(NAME, FileManager)
