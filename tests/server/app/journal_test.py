#!/usr/bin/env python3
"""kvxServer run as a service: journal lines on standard error and a clean
stop on SIGTERM.

    journal_test.py BUILD_DIR KVXSERVER

The server is started as systemd starts it (standard error is the journal's
stream, named by JOURNAL_STREAM) and as the unit names it (--journal), given
an administrator key, a wrong key and a pupil's request, and stopped with
SIGTERM."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_process import Server, install_root  # noqa: E402

BUILD_DIR = KVXSERVER = None
KEY = "school-secret-key-42"


def journal_stream(err_file):
    st = os.fstat(err_file.fileno())
    return {"JOURNAL_STREAM": "%d:%d" % (st.st_dev, st.st_ino)}


class Journal(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="lumora-journal-test-")
        self.root = install_root(BUILD_DIR, self.work)
        self.servers = []
        run = subprocess.run([KVXSERVER, "--set-admin-key", "--root", self.root], input=KEY + "\n",
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)

    def tearDown(self):
        for server in self.servers:
            server.kill()
        shutil.rmtree(self.work, ignore_errors=True)

    def start(self, **kwargs):
        server = Server(KVXSERVER, self.root, self.work, **kwargs)
        self.servers.append(server)
        return server

    def check_service_run(self, server):
        self.assertEqual(server.get("/")[0], 200)
        self.assertEqual(server.get("/getgroups.jsn")[0], 200)
        # Keys in a header and in the address, right and wrong: none is logged.
        command = "/action.cmd?table=groups&action=select&id=-1&code=0&data="
        self.assertEqual(server.get(command, headers={"X-Lumora-Key": "wrong-" + KEY})[0], 200)
        self.assertEqual(server.get(command + "&key=" + KEY)[0], 200)
        self.assertEqual(server.stop(), 0, "no clean stop on SIGTERM:\n" + server.stderr())
        err = server.stderr()
        lines = err.splitlines()
        self.assertTrue(lines, "nothing logged")
        for line in lines:
            self.assertRegex(line, r"^<[0-7]>\S", "not a journal line")
        self.assertTrue(any(re.match(r"<6>\d\d:\d\d:\d\d Сервер запущен$", l) for l in lines), err)
        self.assertTrue(any(re.match(r"<6>\d\d:\d\d:\d\d Сервер остановлен$", l) for l in lines), err)
        self.assertEqual(server.stdout(), "")
        self.assertNotIn(KEY, err)
        self.assertNotIn("key_hash", err)
        # The window's log file is not written by the service.
        self.assertFalse(os.path.exists(os.path.join(self.root, "bin", "Log.txt")))

    def test_journal_stream_detected(self):
        self.check_service_run(self.start(env=journal_stream))

    def test_journal_option(self):
        self.check_service_run(self.start(extra=["--journal"]))

    def test_start_failure_is_an_error_line(self):
        # The port is taken by a first server: the second reports an error.
        first = self.start(extra=["--journal"])
        try:
            other = install_root(BUILD_DIR, self.work)
            run = subprocess.run([KVXSERVER, "--headless", "--journal", "--root", other, "--port", str(first.port)],
                                 capture_output=True, text=True, timeout=60,
                                 env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
            self.assertEqual(run.returncode, 1)
            self.assertRegex(run.stderr, r"(?m)^<3>Ошибка запуска вебсервиса на порту %d$" % first.port)
            self.assertEqual(run.stdout, "")
        finally:
            self.assertEqual(first.stop(), 0)

    def test_without_service_the_log_stays_on_standard_output(self):
        server = self.start()
        self.assertEqual(server.stop(), 0)
        self.assertIn("Сервер запущен", server.stdout())
        self.assertNotRegex(server.stdout(), r"(?m)^<\d>")


if __name__ == "__main__":
    BUILD_DIR, KVXSERVER = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
