#!/usr/bin/env python3
"""Checks the locking rules of the annotated folders with Clang's
-Wthread-safety, as a syntax-only pass over the compile commands of an
existing build tree (its generated headers are used as they are).

usage: thread-safety-check.py BUILD_DIR [-j N] [FILE...]
Without FILEs it checks every source of the folders below.
"""
import argparse
import os
import sys

import compile_commands

# Folders whose locks carry annotations; their sources must pass.
FOLDERS = [
    "backends",
    "webwindow",
    "platform/servicebus",
    "msgsvc",
    "dataexchange",
    "windowmessages",
    "browserwindow/src/window_update_queue.cpp",
    "browserwindow/src/client_handler.cpp",
    "browserwindow/src/client_handler_dialogs.cpp",
    "browserwindow/src/client_handler_download.cpp",
    "browserwindow/src/client_handler_js_commands.cpp",
    "browserwindow/src/client_handler_load.cpp",
    "browserwindow/src/native_window_gtk.cpp",
    "browserwindow/src/native_window_gtk_geometry.cpp",
    "browserwindow/src/native_window_gtk_signals.cpp",
    "browserwindow/src/native_window_gtk_state.cpp",
    # The renderer end of the data channel.
    "browserwindow/src/client_app.cpp",
    "browserwindow/src/client_app_channel.cpp",
    "browserwindow/src/client_app_channel_delivery.cpp",
    "browserwindow/src/client_app_channel_requests.cpp",
]

CHECK_OPTIONS = [
    "-fsyntax-only",
    "-Wno-everything",
    "-Wthread-safety",
    "-Wthread-safety-beta",
    "-Werror=thread-safety",
    "-Werror=thread-safety-beta",
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("-j", type=int, default=os.cpu_count() or 2)
    parser.add_argument("files", nargs="*")
    opts = parser.parse_intermixed_args()

    tool = "thread-safety-check"
    entries = compile_commands.load(opts.build_dir, tool)
    entries = compile_commands.select(entries, opts.files, lambda p: compile_commands.in_folders(p, FOLDERS), tool)
    if not entries:
        sys.exit(f"{tool}: no sources to check")

    commands = [(path, ["clang++"] + compile_commands.compiler_options(e) + CHECK_OPTIONS + [path], e["directory"])
                for path, e in entries.items()]
    failed = 0
    for _, rc, output in compile_commands.run_all(commands, opts.j):
        if rc != 0:
            failed += 1
            sys.stderr.write(output)
    print(f"{tool}: {len(entries)} sources, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
