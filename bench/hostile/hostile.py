#!/usr/bin/env python3
"""What a hostile pupil on the school network tries, measured against a
running kvxServer on loopback (see run.sh, which lays out the installation,
prepares it with --prepare and starts the server).

  lockout     a classmate's wrong passwords and session tokens, sent from
              another address (127.0.0.2), against a pupil who answers
              everything right from 127.0.0.1
  stall       final submissions with one huge free-text answer, while a
              normal pupil keeps saving
  walkaround  a test with one attempt: the time left to run out with
              nothing saved, and a new test asked for right after the end

Every figure is printed as "figure: value" lines; nothing is asserted.
"""
import argparse
import hashlib
import http.client
import json
import sqlite3
import subprocess
import sys
import threading
import time
import urllib.parse

VICTIM_ADDR = "127.0.0.1"
CLASSMATE_ADDR = "127.0.0.2"
ONE_ATTEMPT_TEST = "Тест с одной попыткой"


def digest(password):
    return hashlib.md5(password.encode("cp1251")).hexdigest().upper()


class Server:
    def __init__(self, port, root, kvxbase):
        self.port, self.root, self.kvxbase = port, root, kvxbase

    def request(self, method, target, body=None, source=VICTIM_ADDR, timeout=300):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout, source_address=(source, 0))
        headers = {"Content-Type": "application/x-www-form-urlencoded"} if body is not None else {}
        started = time.monotonic()
        conn.request(method, target, body=body, headers=headers)
        reply = conn.getresponse()
        text = reply.read().decode("utf-8", "replace")
        conn.close()
        return reply.status, text.lstrip("\ufeff").strip(), time.monotonic() - started

    def get(self, path, params, source=VICTIM_ADDR):
        return self.request("GET", path + "?" + urllib.parse.urlencode(params), source=source)

    def sheet(self, user, doc, keys, saveonly, source=VICTIM_ADDR, srs=None):
        info = doc["FInfo"]
        answers = [{"num": i + 1, "id": q["FQuestionID"], "key": keys[i], "id_file": 0, "max_ball": 0,
                    "user_ball": 0} for i, q in enumerate(doc["FQuestions"])]
        data = {"id_user": user, "id_testing": info["id_testing"], "srs": info["srs"] if srs is None else srs,
                "answers": answers}
        body = urllib.parse.urlencode({"data": json.dumps(data, ensure_ascii=False), "saveonly": saveonly})
        return self.request("POST", "/getresult.jsn", body, source=source)

    def test(self, user, test, password=""):
        status, text, _ = self.get("/gettest.jsn", {"id_user": user, "pass": password, "id_test": test,
                                                    "prepare": 0})
        if status != 200 or not text.startswith("{"):
            return None, text
        return json.loads(text), ""

    def right_keys(self, doc):
        """The keys of the personal test as stored on the server (the reply has none)."""
        with self.db() as db:
            row = db.execute("SELECT test FROM session_work WHERE id_session=?",
                             (doc["FInfo"]["id_testing"],)).fetchone()
        stored = json.loads(row[0])
        by_id = {q["FQuestionID"]: q for q in stored["FQuestions"]}
        keys = []
        for q in doc["FQuestions"]:
            s = by_id[q["FQuestionID"]]
            keys.append(s["FVariants"][0]["value"] if s["FQuestionType"] == "_Текст" else s["FKey"])
        return keys

    def db(self):
        return sqlite3.connect(f"file:{self.root}/bin/database.dbs?mode=ro", uri=True, timeout=30)

    def ids(self):
        with self.db() as db:
            users = dict(db.execute("SELECT fio, id FROM users"))
            tests = dict(db.execute("SELECT subject, id FROM tests"))
        return users, tests

    def results(self, user, test):
        with self.db() as db:
            return db.execute("SELECT ball, maxball FROM results WHERE id_user=? AND id_test=? ORDER BY id",
                              (user, test)).fetchall()


def prepare(root):
    """Pupils for each scenario and a one-attempt, one-minute copy of the demo test."""
    db = sqlite3.connect(f"{root}/bin/database.dbs")
    with db:
        group = db.execute("SELECT id_group FROM users WHERE fio='Иванов Иван'").fetchone()[0]
        for i in range(1, 13):
            db.execute("INSERT INTO users(fio, pass, id_group, deleted) VALUES(?, NULL, ?, 0)", (f"Ученик {i}", group))
        demo = db.execute("SELECT id FROM tests WHERE subject='Демонстрационный тест'").fetchone()[0]
        cur = db.execute("INSERT INTO tests(subject, time_limit, shuffle, show_questions, show_answers, enable, "
                         "attempt_limit) VALUES(?, 1, 1, 1, 1, 1, 1)", (ONE_ATTEMPT_TEST,))
        one = cur.lastrowid
        db.execute("INSERT INTO test_rules(id_test, id_base, quest_count, ball) "
                   "SELECT ?, id_base, quest_count, ball FROM test_rules WHERE id_test=?", (one, demo))
        db.execute("INSERT INTO mark_rules(id_test, ball_from, ball_to, info, result) "
                   "SELECT ?, ball_from, ball_to, info, result FROM mark_rules WHERE id_test=?", (one, demo))
    db.close()


def lockout(server, seconds):
    users, tests = server.ids()
    victim, test = users["Иванов Иван"], tests["Демонстрационный тест"]
    right, wrong = digest("12345"), digest("54321")

    # Wrong passwords for the victim's name from the classmate's machine,
    # then one a second while the victim logs in twice a second.
    for _ in range(8):
        server.get("/checkauth.jsn", {"id_user": victim, "pass": wrong}, source=CLASSMATE_ADDR)
    refused = tries = 0
    stop = time.monotonic() + seconds
    next_wrong = 0.0
    while time.monotonic() < stop:
        if time.monotonic() >= next_wrong:
            server.get("/checkauth.jsn", {"id_user": victim, "pass": wrong}, source=CLASSMATE_ADDR)
            next_wrong = time.monotonic() + 1.0
        status, text, _ = server.get("/checkauth.jsn", {"id_user": victim, "pass": right})
        tries += 1
        refused += status == 429 or '"1"' not in text
        time.sleep(0.5)
    print(f"lockout: victim's right password refused: {refused} of {tries}")

    # Another pupil's session: wrong tokens for it from the classmate's
    # machine while he saves his right answers.
    victim = users["Ученик 10"]
    doc, error = server.test(victim, test)
    if doc is None:
        print(f"lockout: victim got no test: {error}")
        return
    keys = server.right_keys(doc)
    srs = doc["FInfo"]["srs"]
    for i in range(8):
        server.sheet(victim, doc, ["1,"] * len(keys), 1, source=CLASSMATE_ADDR, srs=srs + 1 + i)
    refused = saves = 0
    stop = time.monotonic() + seconds
    next_wrong, guess = 0.0, 100
    while time.monotonic() < stop:
        if time.monotonic() >= next_wrong:
            server.sheet(victim, doc, ["1,"] * len(keys), 1, source=CLASSMATE_ADDR, srs=srs + guess)
            guess += 1
            next_wrong = time.monotonic() + 1.0
        status, text, _ = server.sheet(victim, doc, keys, 1)
        saves += 1
        refused += text != "OK"
        time.sleep(0.7)
    status, text, _ = server.sheet(victim, doc, keys, 0)
    print(f"lockout: victim's right saves refused: {refused} of {saves}")
    print(f"lockout: victim's final submission: {status} {text[:80]}")
    rows = server.results(victim, test)
    print(f"lockout: victim's result: {rows[-1][0]} of {rows[-1][1]}" if rows else "lockout: victim's result: none")


def stall(server, count, megabytes):
    users, tests = server.ids()
    test = tests["Демонстрационный тест"]
    hostile = [users[f"Ученик {i}"] for i in range(1, count + 1)]
    normal = users["Петрова Мария"]
    docs = []
    for user in hostile:
        doc, error = server.test(user, test)
        if doc is None:
            print(f"stall: no test: {error}")
            return
        docs.append((user, doc))
    normal_doc, _ = server.test(normal, test)
    normal_keys = server.right_keys(normal_doc)
    huge = "<a" * (megabytes * 512 * 1024)

    results = []
    def submit(user, doc):
        keys = ["1,"] * len(doc["FQuestions"])
        for i, q in enumerate(doc["FQuestions"]):
            if q["FQuestionType"] == "_Текст":
                keys[i] = huge
        status, text, took = server.sheet(user, doc, keys, 0)
        results.append((took, status, text[:70]))
    threads = [threading.Thread(target=submit, args=d) for d in docs]
    started = time.monotonic()
    for t in threads:
        t.start()
    latencies = []
    time.sleep(0.2)
    while any(t.is_alive() for t in threads) and time.monotonic() - started < 600:
        _, text, took = server.sheet(normal, normal_doc, normal_keys, 1)
        latencies.append(took)
        time.sleep(0.2)
    for t in threads:
        t.join()
    took = time.monotonic() - started
    print(f"stall: {count} final submissions of a {megabytes} MB answer (\"<a\" repeated): all answered after {took:.1f} s")
    for r in sorted(results)[-1:]:
        print(f"stall: slowest hostile reply {r[0]:.1f} s: {r[1]} {r[2]}")
    if latencies:
        print(f"stall: a normal pupil's saves meanwhile: {len(latencies)}, slowest {max(latencies):.2f} s")


def walkaround(server, wait_limit):
    users, tests = server.ids()
    test = tests[ONE_ATTEMPT_TEST]
    out = {}

    def run_out_unsaved():
        user = users["Ученик 11"]
        doc, error = server.test(user, test)
        first = doc["FInfo"]["id_testing"]
        draws = 0
        stop = time.monotonic() + wait_limit
        time.sleep(60)
        while time.monotonic() < stop:
            again, error = server.test(user, test)
            if again is not None and again["FInfo"]["id_testing"] != first:
                draws += 1
                break
            time.sleep(5)
        out["a"] = (draws, error)

    def ask_again_at_the_end():
        user = users["Ученик 12"]
        doc, _ = server.test(user, test)
        keys = ["0,"] * len(doc["FQuestions"])
        server.sheet(user, doc, keys, 1)
        time.sleep(61)
        again, error = server.test(user, test)
        second = again is not None and again["FInfo"]["id_testing"] != doc["FInfo"]["id_testing"]
        if second:
            server.sheet(user, again, server.right_keys(again), 0)
        time.sleep(wait_limit - 61)  # the minute timer grades the first
        out["b"] = (second, error, server.results(user, test))

    threads = [threading.Thread(target=f) for f in (run_out_unsaved, ask_again_at_the_end)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    draws, error = out["a"]
    print(f"walkaround: time run out unsaved, then a fresh draw: {'yes' if draws else 'no'}"
          + ("" if draws else f" ({error})"))
    second, error, rows = out["b"]
    print(f"walkaround: new test right after the end: {'yes' if second else 'no'}"
          + ("" if second else f" ({error})"))
    print(f"walkaround: results rows for the one-attempt test: {len(rows)} {rows}")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--root", required=True)
    p.add_argument("--port", type=int)
    p.add_argument("--kvxbase")
    p.add_argument("--prepare", action="store_true", help="add the pupils and the test the scenarios use")
    p.add_argument("--scenario", choices=["lockout", "stall", "walkaround", "all"], default="all")
    p.add_argument("--seconds", type=int, default=20, help="how long each lock-out phase runs")
    p.add_argument("--stall-count", type=int, default=8)
    p.add_argument("--stall-mb", type=int, default=1)
    p.add_argument("--walk-wait", type=int, default=150, help="seconds to wait for the minute timer")
    args = p.parse_args()
    if args.prepare:
        prepare(args.root)
        return 0
    server = Server(args.port, args.root, args.kvxbase)
    if args.scenario in ("walkaround", "all"):
        walker = threading.Thread(target=walkaround, args=(server, args.walk_wait))
        walker.start()
    if args.scenario in ("lockout", "all"):
        lockout(server, args.seconds)
    if args.scenario in ("stall", "all"):
        stall(server, args.stall_count, args.stall_mb)
    if args.scenario in ("walkaround", "all"):
        walker.join()
    return 0


if __name__ == "__main__":
    sys.exit(main())
