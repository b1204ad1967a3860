#!/usr/bin/python3
# A loopback FTP server for the tests (pyftpdlib).
#
#   ftp_server.py --root DIR [--user NAME] [--log FILE] [--no-mlsd]
#                 [--refuse-dele NAME]...
#
# The password comes from the environment (QOR_FTP_PASSWORD), so it never
# shows in a process list. The server listens on a free port of 127.0.0.1,
# writes "PORT <n>" on standard output once it accepts connections, and
# serves until it is killed. With --log every command it receives is
# appended to FILE, one per line ("PASS" with its argument hidden). The
# server ends when its standard input closes, so that it never outlives
# the test that started it. A DELE of a file named by --refuse-dele is
# answered "550 Deletion refused." and the file stays.
#
# Names on the wire are cp1251, as a scale's FTP server takes them from the
# driver: a name "яблоко.png" sent in cp1251 is stored on disk under its
# own name (in the file system's UTF-8), and listed in cp1251 again.
import argparse
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

WIRE = "cp1251"


class WireFS(AbstractedFS):
    """Listings in the wire's text (pyftpdlib 1.5 writes them in UTF-8)."""

    def format_list(self, *args, **kwargs):
        for line in AbstractedFS.format_list(self, *args, **kwargs):
            yield line.decode("utf8", "replace").encode(WIRE, "replace")

    def format_mlsx(self, *args, **kwargs):
        for line in AbstractedFS.format_mlsx(self, *args, **kwargs):
            yield line.decode("utf8", "replace").encode(WIRE, "replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", default="qor")
    ap.add_argument("--log", default="")
    ap.add_argument("--no-mlsd", action="store_true")
    ap.add_argument("--refuse-dele", action="append", default=[])
    args = ap.parse_args()
    password = os.environ.get("QOR_FTP_PASSWORD", "")

    logging.basicConfig(level=logging.CRITICAL)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, password, args.root, perm="elradfmwMT")

    log_path = args.log

    class Handler(FTPHandler):
        abstracted_fs = WireFS

        # Commands and replies in the wire's text.
        def decode(self, data):
            return data.decode(WIRE, self.unicode_errors)

        def push(self, s):
            super(FTPHandler, self).push(s.encode(WIRE, "replace"))

        if args.no_mlsd:
            proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items()
                          if k not in ("MLSD", "MLST")}

        def pre_process_command(self, line, cmd, arg):
            if log_path:
                shown = cmd if cmd == "PASS" else (cmd + " " + arg if arg else cmd)
                with open(log_path, "a", encoding="utf-8", errors="replace") as f:
                    f.write(shown + "\n")
            return FTPHandler.pre_process_command(self, line, cmd, arg)

        def ftp_DELE(self, path):
            if os.path.basename(path) in args.refuse_dele:
                self.respond("550 Deletion refused.")
                return None
            return FTPHandler.ftp_DELE(self, path)

    Handler.authorizer = authorizer
    Handler.banner = "test server ready"
    Handler.timeout = 60
    # A refused login answers at once (the tests try several).
    Handler.auth_failed_timeout = 0.05
    server = FTPServer(("127.0.0.1", 0), Handler)
    def watch_parent():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except Exception:
            pass
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    port = server.socket.getsockname()[1]
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
