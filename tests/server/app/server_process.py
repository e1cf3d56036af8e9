"""A laid-out installation and a real kvxServer process on it, for the tests
that treat the server as a service does: start, requests, SIGTERM."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))


def install_root(build_dir, parent):
    """An installation root laid out as `cmake --install` does for the server
    (the pupils' page as built, templates, empty.dbs, the data folders), with
    the empty database a first start makes, in a new folder under parent.
    The server is run from the build, so no program is copied."""
    root = tempfile.mkdtemp(dir=parent)
    bundle = os.path.join(build_dir, "client")
    html = os.path.join(root, "html")
    shutil.copytree(os.path.join(SOURCE_DIR, "html"), html,
                    ignore=shutil.ignore_patterns("js", "index.html") if os.path.isdir(bundle) else None)
    if os.path.isdir(bundle):
        shutil.copytree(bundle, html, dirs_exist_ok=True)
    shutil.copytree(os.path.join(SOURCE_DIR, "templates"), os.path.join(root, "templates"),
                    ignore=shutil.ignore_patterns("*.py"))
    for d in ("bin", "bases", "clients", "resdata", "temporary", "html/results", "html/reports", "html/images"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    shutil.copy(os.path.join(build_dir, "bin", "empty.dbs"), os.path.join(root, "bin", "empty.dbs"))
    shutil.copy(os.path.join(root, "bin", "empty.dbs"), os.path.join(root, "bin", "database.dbs"))
    return root


class Server:
    """kvxServer --headless on root and a free loopback port; standard output
    and error go to files in log_dir."""

    def __init__(self, program, root, log_dir, extra=(), env=None):
        self.port = free_port()
        self.out_path = os.path.join(log_dir, "server-%d.out" % self.port)
        self.err_path = os.path.join(log_dir, "server-%d.err" % self.port)
        self.out = open(self.out_path, "wb")
        self.err = open(self.err_path, "wb")
        environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        environment.pop("JOURNAL_STREAM", None)
        if env:
            environment.update(env(self.err))
        self.process = subprocess.Popen(
            [program, "--headless", "--root", root, "--port", str(self.port), *extra],
            stdout=self.out, stderr=self.err, env=environment)
        deadline = time.time() + 30
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("kvxServer ended at start:\n" + self.stderr())
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.1)
        self.kill()
        raise RuntimeError("kvxServer did not come up")

    def get(self, target, headers=None):
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, target), headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=30) as reply:
                return reply.status, reply.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def results_list(self):
        data = urllib.parse.quote(" WHERE 1=1 ORDER BY user_name")
        return self.get("/action.cmd?table=results&action=select&id=-1&code=0&data=" + data)

    def stop(self, timeout=20):
        """SIGTERM, as the service manager stops it; the exit code, or None
        when it had to be killed."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.kill()
                return None
        self.out.close()
        self.err.close()
        return self.process.returncode

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.out.close()
        self.err.close()

    def stdout(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()
