#!/usr/bin/env python3
"""What a pupil's machine without the key can hold on a running kvxServer
(see connections.sh, which lays out the installation and starts it):

  idle        as many idle connections as it can open from one address, and
              how long a new pupil then waits for the class list
  uploads     slow uploads without the key: the whole body but its last byte
              sent, and how much memory the server holds meanwhile

The hostile side connects from --host, an address of this machine that is
not loopback (the server does not count its own machine). Every figure is
printed as "figure: value" lines; nothing is asserted.
"""
import argparse
import os
import http.client
import socket
import time


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return -1


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_files_limit(pid):
    with open(f"/proc/{pid}/limits") as f:
        for line in f:
            if line.startswith("Max open files"):
                return int(line.split()[3])
    return -1


def connect(host, port, timeout=5):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((host, 0))
    s.connect((host, port))
    return s


def still_open(s):
    """False when the server has closed the connection."""
    s.settimeout(0.05)
    try:
        return s.recv(1) != b""
    except socket.timeout:
        return True
    except OSError:
        return False


def new_pupil_wait(port):
    started = time.monotonic()
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        conn.request("GET", "/getgroups.jsn")
        conn.getresponse().read()
        conn.close()
    except OSError as e:
        return f"failed after {time.monotonic() - started:.2f} s ({e})"
    return f"{time.monotonic() - started:.3f} s"


def idle(host, port, pid, count):
    held = []
    refused = 0
    for _ in range(count):
        try:
            held.append(connect(host, port, timeout=2))
        except OSError:
            refused += 1
    time.sleep(1.0)
    cpu = cpu_seconds(pid)
    time.sleep(3.0)
    cpu = cpu_seconds(pid) - cpu
    kept = sum(1 for s in held if still_open(s))
    print(f"idle connections attempted from {host}: {count}")
    print(f"idle connections kept open by the server: {kept}")
    print(f"idle connections not even accepted: {refused}")
    print(f"server CPU time in 3 s of holding them: {cpu:.2f} s")
    print(f"new pupil's class list while they are held: {new_pupil_wait(port)}")
    for s in held:
        s.close()


def uploads(host, port, pid, count, mib):
    length = mib * 1024 * 1024
    before = rss_mib(pid)
    chunk = b"a" * (1024 * 1024)
    held, statuses = [], []
    for _ in range(count):
        s = connect(host, port, timeout=10)
        s.sendall((f"POST /uploadfile.cmd?filename=x.bin HTTP/1.1\r\nHost: {host}\r\n"
                   f"Content-Type: multipart/form-data; boundary=b\r\nExpect: 100-continue\r\n"
                   f"Content-Length: {length}\r\n\r\n").encode())
        try:
            first = s.recv(64).split(b"\r\n")[0].decode(errors="replace")
        except socket.timeout:
            first = "(no answer)"
        statuses.append(first)
        if " 100 " in first + " ":
            sent = 0
            try:
                while sent < length - 1:
                    n = min(len(chunk), length - 1 - sent)
                    s.sendall(chunk[:n])
                    sent += n
            except OSError:
                pass
        held.append(s)
    time.sleep(1.0)
    after = rss_mib(pid)
    print(f"keyless uploads of {mib} MiB: {count}")
    print(f"first answer line: {sorted(set(statuses))}")
    print(f"server memory before: {before:.0f} MiB")
    print(f"server memory with the uploads held: {after:.0f} MiB")
    for s in held:
        s.close()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--host", required=True, help="a non-loopback address of this machine")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--pid", type=int, required=True, help="the server's process id")
    p.add_argument("--idle", type=int, default=1000)
    p.add_argument("--uploads", type=int, default=6)
    p.add_argument("--upload-mib", type=int, default=63)
    args = p.parse_args()
    print(f"server's open-file limit: {open_files_limit(args.pid)}")
    idle(args.host, args.port, args.pid, args.idle)
    time.sleep(1.0)
    uploads(args.host, args.port, args.pid, args.uploads, args.upload_mib)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
