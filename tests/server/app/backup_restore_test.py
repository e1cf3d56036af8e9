#!/usr/bin/env python3
"""Backup of a running server during a wave of pupils' saves, and restore.

    backup_restore_test.py BUILD_DIR KVXSERVER EXAM_WAVE

A real kvxServer serves an exam wave (exam_wave: pupils logging in, saving
answers, finishing) while `kvxServer --backup` runs again and again beside
it. Every backup taken mid-wave must restore to a sound database whose
every result has its graded sheet and result page; the backup taken after
the wave must restore to a root whose server answers the same results list
and the same result pages as the original server."""
import glob
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_process import Server, install_root  # noqa: E402

BUILD_DIR = KVXSERVER = EXAM_WAVE = None


def rows(db, sql):
    connection = sqlite3.connect("file:%s?mode=ro" % db, uri=True)
    try:
        return connection.execute(sql).fetchall()
    finally:
        connection.close()


class BackupDuringWave(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="lumora-backup-test-")
        self.program = KVXSERVER
        self.root = install_root(BUILD_DIR, self.work)
        self.servers = []
        self.wave = None

    def tearDown(self):
        if self.wave and self.wave.poll() is None:
            self.wave.kill()
            self.wave.wait()
        for s in self.servers:
            s.kill()
        shutil.rmtree(self.work, ignore_errors=True)

    def kvx(self, *args):
        return subprocess.run([self.program, *args], capture_output=True, text=True, timeout=120,
                              env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))

    def restore(self, archive, name, fresh_installation=False):
        # A fresh installation has the page, the templates and the empty
        # database its first start made.
        target = install_root(BUILD_DIR, self.work) if fresh_installation else os.path.join(self.work, name)
        run = self.kvx("--restore", archive, "--root", target)
        self.assertEqual(run.returncode, 0, run.stderr)
        return target

    def assert_sound(self, root):
        db = os.path.join(root, "bin", "database.dbs")
        self.assertEqual(rows(db, "PRAGMA integrity_check"), [("ok",)])
        sessions = [r[0] for r in rows(db, "SELECT id_session FROM results")]
        for n in sessions:
            self.assertTrue(os.path.exists(os.path.join(root, "resdata", "%d.res" % n)), "sheet of session %d" % n)
            self.assertTrue(glob.glob(os.path.join(root, "html", "results", "%d-*.html" % n)), "page of %d" % n)
        return len(sessions)

    def test_backup_during_a_wave_restores_what_the_server_served(self):
        server = Server(self.program, self.root, self.work)
        self.servers.append(server)
        wave = self.wave = subprocess.Popen(
            [EXAM_WAVE, "--root", self.root, "--port", str(server.port), "--pupils", "16", "--questions", "8",
             "--answers", "8", "--think", "250", "--spread", "2", "--no-static", "--max-seconds", "150",
             "--timeout", "30000"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

        # Backups one after another while the pupils save.
        mid = []
        while wave.poll() is None:
            archive = os.path.join(self.work, "mid-%d.tar.gz" % len(mid))
            run = self.kvx("--backup", archive, "--root", self.root)
            self.assertEqual(run.returncode, 0, run.stderr)
            if wave.poll() is None:
                mid.append(archive)
            time.sleep(0.2)
        wave_output = wave.stdout.read()
        wave.stdout.close()
        self.assertEqual(wave.returncode, 0, wave_output)
        self.assertGreaterEqual(len(mid), 2, "the wave ended before two backups were taken")

        final = os.path.join(self.work, "final.tar.gz")
        run = self.kvx("--backup", final, "--root", self.root)
        self.assertEqual(run.returncode, 0, run.stderr)
        listing_before = server.results_list()
        self.assertEqual(listing_before[0], 200)
        pages = sorted(os.path.basename(p) for p in glob.glob(os.path.join(self.root, "html", "results", "*.html")))
        self.assertEqual(len(pages), 16)
        pages_before = {p: server.get("/results/" + p) for p in pages}
        self.assertEqual(server.stop(), 0, "the server did not stop cleanly on SIGTERM:\n" + server.stderr())

        counts = [self.assert_sound(self.restore(a, "mid-%d" % i)) for i, a in enumerate(mid)]
        self.assertEqual(counts, sorted(counts), "results went missing between backups")
        print("\nbackups during the wave: %d, results rows in them: %s" % (len(mid), counts), file=sys.stderr)

        # The final copy into a fresh installation (the page and templates
        # already there): the restored server answers as the original did.
        restored = self.restore(final, "final", fresh_installation=True)
        self.assertEqual(self.assert_sound(restored), 16)
        again = Server(self.program, restored, self.work)
        self.servers.append(again)
        self.assertEqual(again.results_list(), listing_before)
        for page, reply in pages_before.items():
            self.assertEqual(again.get("/results/" + page), reply, page)
        self.assertEqual(again.get("/")[0], 200)
        self.assertEqual(again.stop(), 0)

        # A second restore onto the now used root is refused and changes nothing.
        db = os.path.join(restored, "bin", "database.dbs")
        before = os.stat(db).st_mtime_ns, os.path.getsize(db)
        run = self.kvx("--restore", mid[0], "--root", restored)
        self.assertEqual(run.returncode, 1)
        self.assertIn("уже содержит данные", run.stderr)
        self.assertEqual((os.stat(db).st_mtime_ns, os.path.getsize(db)), before)

    def test_command_line_errors(self):
        cases = [
            (["--restore", "x.tar.gz"], 2, "--root"),
            (["--backup"], 2, "--backup"),
            (["--with-key", "--root", self.root], 2, "--with-key"),
            (["--backup", os.path.join(self.work, "nowhere", "b.tar.gz"), "--root", self.root], 1, "nowhere"),
            (["--restore", os.path.join(self.work, "missing.tar.gz"), "--root", os.path.join(self.work, "r")], 1,
             "не найден"),
        ]
        for args, code, message in cases:
            run = self.kvx(*args)
            self.assertEqual(run.returncode, code, (args, run.stderr))
            self.assertIn(message, run.stderr, args)
        self.assertFalse(os.path.exists(os.path.join(self.work, "r")))


if __name__ == "__main__":
    BUILD_DIR, KVXSERVER, EXAM_WAVE = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
