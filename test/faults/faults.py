#!/usr/bin/env python3
"""Faults the server must survive, each injected while clients load it over loopback.

Starts the real binary on a configuration folder of its own (SQLite, or a private PostgreSQL
cluster started here), creates short LOCAL_COMMAND runs through the API and a webhook while other
clients read them and follow the event stream, injects one fault, and checks afterwards:
  lost     executions acknowledged (201, or an executionId from the webhook) that do not exist
  stuck    executions left PENDING, RUNNING or ABORTING once the server has recovered
  counters the per-task status counters differ from a direct count
  integrity PRAGMA integrity_check on SQLite
  partial  log files with a partial line followed by another line

  faults.py --binary build/test/cmd/quarvel/quarvel [--short] [--faults kill9,sigterm,outage,pgkill9,fulldisk]
Exit status 1 when any check fails. Prints one table row per fault and backend.
"""
import argparse
import http.client
import json
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

PASSWORD = "faults-" + os.urandom(8).hex()
UNENDED = ("PENDING", "RUNNING", "ABORTING")
LOG_LINE = re.compile(rb"^[OEC] \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6} ")
PG_BIN = "/usr/lib/postgresql/15/bin"
REQUEST_LIMIT = 5.0  # seconds a request may take, even while the database is away
STARTED = []  # the servers and clusters started here, ended on the way out whatever happened


def log(*parts):
    print(time.strftime("%H:%M:%S"), *parts, flush=True)


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Http:
    """One keep-alive connection; reconnects after a failure."""

    def __init__(self, port, token=None, timeout=30):
        self.port, self.token, self.timeout, self.conn = port, token, timeout, None

    def call(self, method, path, body=None):
        """(status or None when the connection failed, parsed body or text, seconds taken)."""
        headers = {"Content-Type": "application/json"} if body is not None else {}
        if self.token:
            headers["Authorization"] = "Bearer " + self.token
        begin = time.monotonic()
        try:
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)
            self.conn.request(method, path, None if body is None else json.dumps(body), headers)
            r = self.conn.getresponse()
            data = r.read()
            try:
                data = json.loads(data) if data else None
            except ValueError:
                data = data.decode(errors="replace")
            return r.status, data, time.monotonic() - begin
        except (OSError, http.client.HTTPException):
            self.close()
            return None, None, time.monotonic() - begin

    def close(self):
        if self.conn is not None:
            self.conn.close()
        self.conn = None


def run_as_owner(cmd, **kw):
    """PostgreSQL refuses to run as root: as root its commands run as the postgres user."""
    if os.getuid() == 0:
        cmd = ["runuser", "-u", "postgres", "--"] + cmd
    return subprocess.run(cmd, **kw)


class Postgres:
    """A private cluster on a free loopback port, so that stopping it disturbs no other test.
    Commits wait for the log to reach the kernel (synchronous_commit on), so that a kill -9 of the
    cluster keeps what it acknowledged; fsync is off (and initdb syncs nothing), since the machine
    itself does not fail."""

    def __init__(self, root):
        self.dir = os.path.join(root, "pg")
        os.makedirs(self.dir)
        os.chmod(root, 0o755)
        if os.getuid() == 0:
            shutil.chown(self.dir, "postgres")
        self.password = os.urandom(12).hex()
        pwfile = os.path.join(self.dir, "pwfile")
        with open(pwfile, "w") as f:
            f.write(self.password + "\n")
        if os.getuid() == 0:
            shutil.chown(pwfile, "postgres")
        run_as_owner([PG_BIN + "/initdb", "--no-sync", "-D", self.dir + "/data", "-U", "postgres", "--pwfile=" + pwfile,
                      "--auth-local=peer", "--auth-host=scram-sha-256", "-E", "UTF8", "--locale=C.UTF-8"],
                     check=True, stdout=subprocess.DEVNULL)
        os.remove(pwfile)
        STARTED.append(self)
        self.port = free_port()
        self.start()
        self.psql("CREATE DATABASE quarvel")

    def start(self):
        # After a kill -9 the old backends may hold the shared memory a moment longer.
        for _ in range(50):
            r = run_as_owner([PG_BIN + "/pg_ctl", "-D", self.dir + "/data", "-l", self.dir + "/server.log", "-w", "-t", "30",
                              "-o", f"-p {self.port} -k {self.dir} -c listen_addresses=127.0.0.1 -c max_connections=200"
                              " -c fsync=off", "start"], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
            if r.returncode == 0:
                return
            time.sleep(0.2)
        raise RuntimeError("PostgreSQL did not start again")

    def stop(self):
        run_as_owner([PG_BIN + "/pg_ctl", "-D", self.dir + "/data", "-m", "fast", "-w", "stop"], stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)

    def kill9(self):
        with open(self.dir + "/data/postmaster.pid") as f:
            os.kill(int(f.readline()), signal.SIGKILL)

    def psql(self, sql, db="postgres"):
        env = dict(os.environ, PGPASSWORD=self.password)
        return subprocess.run([PG_BIN + "/psql", "-h", "127.0.0.1", "-p", str(self.port), "-U", "postgres", "-d", db,
                               "-AtX", "-v", "ON_ERROR_STOP=1", "-c", sql], env=env, check=True, capture_output=True,
                              text=True).stdout

    def settings(self):
        return {"host": "127.0.0.1", "port": self.port, "user": "postgres", "password": self.password, "dbname": "quarvel"}


class Server:
    """The binary on its configuration folder, with the project, task and webhook the load uses."""

    def __init__(self, binary, conf, pg=None):
        self.binary, self.conf, self.pg = binary, conf, pg
        self.port = free_port()
        self.proc = None
        self.starts = 0
        os.makedirs(conf, mode=0o700, exist_ok=True)
        subprocess.run([binary, "-c", conf, "config", "-n", str(self.port)], check=True, stdout=subprocess.DEVNULL)
        if pg:
            path = os.path.join(conf, "config.json")
            with open(path) as f:
                config = json.load(f)
            config["backendDatabaseType"] = "POSTGRESQL"
            config["postgresqlBackendDatabase"] = pg.settings()
            with open(path + ".new", "w") as f:
                json.dump(config, f)
            os.replace(path + ".new", path)
        self.start()
        self.setup()

    def start(self):
        self.starts += 1
        out = open(os.path.join(os.path.dirname(self.conf), f"server-{self.starts}.log"), "wb")
        env = dict(os.environ, QUARVEL_ADMIN_PASSWORD=PASSWORD)
        self.proc = subprocess.Popen([self.binary, "-c", self.conf, "run", "-n", str(self.port)], stdout=out,
                                     stderr=subprocess.STDOUT, env=env)
        out.close()
        STARTED.append(self)
        c = Http(self.port, timeout=5)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"the server ended at its start ({self.proc.returncode})")
            if c.call("GET", "/isalive")[0] == 200:
                break
            time.sleep(0.1)
        else:
            raise RuntimeError("the server did not answer /isalive")
        status, body, _ = c.call("POST", f"/api/v1/token?grant_type=password&username=admin&password={PASSWORD}", "")
        if status != 200:
            raise RuntimeError(f"login refused: {status} {body}")
        self.token = body["access_token"]

    def api(self):
        return Http(self.port, self.token)

    def setup(self):
        c = self.api()
        c.call("POST", "/api/v1/projects", {"projectId": "faults", "name": "Faults"})
        task = {"projectId": "faults", "name": "Short", "taskType": "LOCAL_COMMAND", "multipleExecutionPolicy": "CONCURRENCY",
                "localCommandTask": {"useShellFg": False, "program": "/bin/sh",
                                     "args": ["-c", "seq 1 300; sleep 0.$(($$ % 5))"], "logOutput": "ALWAYS"}}
        status, body, _ = c.call("POST", "/api/v1/tasks", task)
        assert status == 201, body
        self.task_id = body["taskId"]
        status, body, _ = c.call("POST", "/api/v1/webhooks",
                                 {"taskId": self.task_id, "name": "hook", "enabledFg": True, "webhookType": "GENERIC"})
        assert status == 201, body
        _, report, _ = c.call("GET", "/api/v1/webhookReports/" + body["webhookId"])
        url = report["webhookUrl"]
        self.webhook_path = url[url.index("/wh/"):]

    def signal(self, sig, timeout=60):
        """Sends the signal and waits for the end: (exit code, seconds), or (None, timeout) when it went on."""
        begin = time.monotonic()
        self.proc.send_signal(sig)
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None, timeout
        return code, time.monotonic() - begin

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.alive():
            self.proc.kill()
            self.proc.wait()


class Load:
    """Clients creating runs (API and webhook), reading them and following the event stream."""

    def __init__(self, server, clients=4):
        self.server, self.stop_flag = server, threading.Event()
        self.lock = threading.Lock()
        self.acked, self.statuses, self.slow = [], {}, 0
        self.max_seconds = 0.0
        self.threads = [threading.Thread(target=self.creator, args=(i,)) for i in range(clients)]
        self.threads.append(threading.Thread(target=self.stream))
        for t in self.threads:
            t.start()

    def note(self, status, seconds):
        with self.lock:
            key = str(status) if status is not None else "refused"
            self.statuses[key] = self.statuses.get(key, 0) + 1
            self.max_seconds = max(self.max_seconds, seconds)
            if seconds > REQUEST_LIMIT:
                self.slow += 1

    def creator(self, n):
        c = Http(self.server.port, self.server.token, timeout=60)
        while not self.stop_flag.is_set():
            if n % 2:
                status, body, took = c.call("POST", self.server.webhook_path, {})
                ok = status == 200 and isinstance(body, dict) and body.get("executionId")
            else:
                status, body, took = c.call("POST", "/api/v1/executions", {"taskId": self.server.task_id})
                ok = status == 201
            self.note(status, took)
            if ok:
                with self.lock:
                    self.acked.append(body["executionId"])
                self.note(*c.call("GET", "/api/v1/executions/" + body["executionId"])[::2])
            elif status is None:
                time.sleep(0.05)  # the server is away: no busy loop
            if status == 503:
                time.sleep(0.05)
        c.close()

    def stream(self):
        while not self.stop_flag.is_set():
            try:
                conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=1)
                conn.request("GET", "/api/v1/executionEvents/stream", headers={"Authorization": "Bearer " + self.server.token})
                r = conn.getresponse()
                while not self.stop_flag.is_set():
                    try:
                        if not r.readline():
                            break
                    except TimeoutError:
                        continue
                conn.close()
            except (OSError, http.client.HTTPException):
                time.sleep(0.1)

    def stop(self):
        self.stop_flag.set()
        for t in self.threads:
            t.join()


def statuses_of(server, ids):
    c = server.api()
    found = {}
    for i in ids:
        status, body, _ = c.call("GET", "/api/v1/executions/" + i)
        found[i] = body["executionStatus"] if status == 200 else None
    c.close()
    return found


def settle(server, ids, seconds=120):
    """Waits for the runs to end (no restart in between); gives their statuses."""
    deadline = time.monotonic() + seconds
    while True:
        found = statuses_of(server, ids)
        if time.monotonic() > deadline or not any(s in UNENDED for s in found.values()):
            return found


COUNT_SQL = ("SELECT t.task_id, t.pending_execution_count, t.running_execution_count, t.done_execution_count,"
             " t.failed_execution_count, t.aborting_execution_count, t.aborted_execution_count,"
             " (SELECT count(*) FROM execution e WHERE e.task_id = t.task_id AND e.execution_status = 'PENDING'),"
             " (SELECT count(*) FROM execution e WHERE e.task_id = t.task_id AND e.execution_status = 'RUNNING'),"
             " (SELECT count(*) FROM execution e WHERE e.task_id = t.task_id AND e.execution_status = 'DONE'),"
             " (SELECT count(*) FROM execution e WHERE e.task_id = t.task_id AND e.execution_status = 'FAILED'),"
             " (SELECT count(*) FROM execution e WHERE e.task_id = t.task_id AND e.execution_status = 'ABORTING'),"
             " (SELECT count(*) FROM execution e WHERE e.task_id = t.task_id AND e.execution_status = 'ABORTED')"
             " FROM task t")


def counter_mismatches(server):
    if server.pg:
        rows = [line.split("|") for line in server.pg.psql(COUNT_SQL, "quarvel").split()]
    else:
        with sqlite3.connect(os.path.join(server.conf, "db.sqlite"), timeout=30) as db:
            rows = db.execute(COUNT_SQL).fetchall()
    return sum(1 for r in rows if [int(x) for x in r[1:7]] != [int(x) for x in r[7:13]])


def sqlite_integrity(conf):
    with sqlite3.connect(os.path.join(conf, "db.sqlite"), timeout=30) as db:
        return db.execute("PRAGMA integrity_check").fetchone()[0]


def partial_lines(conf):
    """Log files where a line that is not whole is followed by another one."""
    bad = []
    logs = os.path.join(conf, "logs")
    for name in os.listdir(logs) if os.path.isdir(logs) else []:
        path = os.path.join(logs, name, "output.log")
        if not os.path.exists(path):
            continue
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")
        # The last piece may be cut (the kill came mid-line) and the end marker is an empty line.
        if any(line and not LOG_LINE.match(line) for line in lines[:-1]):
            bad.append(name)
    return bad


class Report:
    def __init__(self):
        self.rows, self.failures, self.notes = [], [], []

    def check(self, fault, backend, server, ids, statuses, rounds, extra=None, integrity=True):
        lost = sum(1 for i in ids if statuses.get(i) is None)
        stuck = sum(1 for i in ids if statuses.get(i) in UNENDED)
        counters = counter_mismatches(server)
        partial = len(partial_lines(server.conf))
        ok_integrity = "ok" if server.pg or not integrity else sqlite_integrity(server.conf)
        row = {"fault": fault, "backend": backend, "rounds": rounds, "acknowledged": len(ids), "lost": lost,
               "stuck": stuck, "counters": counters, "partial": partial, "integrity": ok_integrity}
        row.update(extra or {})
        self.rows.append(row)
        for key, good in (("lost", 0), ("stuck", 0), ("counters", 0), ("partial", 0), ("integrity", "ok")):
            if row[key] != good:
                self.failures.append(f"{fault}/{backend}: {key} = {row[key]}")
        log(f"{fault}/{backend}:", json.dumps(row))

    def fail(self, text):
        self.failures.append(text)
        log("FAILED:", text)

    def print(self):
        print("\n| fault | backend | rounds | acknowledged | lost | stuck | counters off | partial logs | notes |")
        print("|---|---|---|---|---|---|---|---|---|")
        for r in self.rows:
            notes = ", ".join(f"{k} {v}" for k, v in r.items()
                              if k not in ("fault", "backend", "rounds", "acknowledged", "lost", "stuck", "counters",
                                           "partial", "integrity"))
            print(f"| {r['fault']} | {r['backend']} | {r['rounds']} | {r['acknowledged']} | {r['lost']} | {r['stuck']} |"
                  f" {r['counters']} | {r['partial']} | {notes} |")
        for n in self.notes:
            print("note:", n)
        for f in self.failures:
            print("FAILED:", f)


def new_server(args, work, backend):
    root = tempfile.mkdtemp(prefix=backend + "-", dir=work)
    pg = Postgres(root) if backend == "postgresql" else None
    return Server(args.binary, os.path.join(root, "conf"), pg)


def fault_kill9(args, work, backend, report):
    """kill -9 at a random moment under load, then a restart whose recovery ends the runs left."""
    s = new_server(args, work, backend)
    ids = []
    integrity = "ok"
    for _ in range(args.rounds):
        load = Load(s)
        time.sleep(random.uniform(0.5, 2.5))
        s.proc.kill()
        s.proc.wait()
        load.stop()
        ids += load.acked
        if backend == "sqlite":  # the file as the kill left it
            result = sqlite_integrity(s.conf)
            integrity = integrity if result == "ok" else result
        s.start()
    report.check("kill -9", backend, s, ids, statuses_of(s, ids), args.rounds, {"integrity after kills": integrity})
    if integrity != "ok":
        report.fail(f"kill -9/{backend}: integrity_check after a kill: {integrity}")
    s.signal(signal.SIGTERM)
    if s.pg:
        s.pg.stop()


def fault_sigterm(args, work, backend, report):
    """SIGTERM under load: the stop ends within its bound and the next start is clean."""
    s = new_server(args, work, backend)
    ids, slowest = [], 0.0
    for _ in range(args.rounds):
        load = Load(s)
        time.sleep(random.uniform(0.5, 2.0))
        code, took = s.signal(signal.SIGTERM, timeout=60)
        load.stop()
        ids += load.acked
        slowest = max(slowest, took)
        if code != 0:
            report.fail(f"SIGTERM/{backend}: exit code {code} after {took:.1f} s")
        s.start()
    report.check("SIGTERM", backend, s, ids, statuses_of(s, ids), args.rounds, {"slowest stop s": round(slowest, 1)})
    s.signal(signal.SIGTERM)
    if s.pg:
        s.pg.stop()


def until_created(s, seconds):
    """Seconds until a creation is acknowledged again, or None."""
    c = s.api()
    begin = time.monotonic()
    while time.monotonic() - begin < seconds:
        status, _, _ = c.call("POST", "/api/v1/executions", {"taskId": s.task_id})
        if status == 201:
            return time.monotonic() - begin
        time.sleep(0.05)
    return None


def fault_database(args, work, report, how):
    """PostgreSQL away under load (stopped for a while, or killed with -9), the server left running."""
    s = new_server(args, work, "postgresql")
    name = "PostgreSQL stopped" if how == "stop" else "PostgreSQL kill -9"
    ids, slow, max_seconds, reconnect, codes = [], 0, 0.0, 0.0, {}
    for _ in range(args.outage_rounds):
        load = Load(s)
        time.sleep(1)
        if how == "stop":
            s.pg.stop()
        else:
            s.pg.kill9()
        time.sleep(args.outage)
        alive = s.alive() and Http(s.port, timeout=REQUEST_LIMIT).call("GET", "/isalive")[0] == 200
        s.pg.start()
        back = until_created(s, 30)
        time.sleep(1)
        load.stop()
        ids += load.acked
        slow += load.slow
        max_seconds = max(max_seconds, load.max_seconds)
        for k, v in load.statuses.items():
            codes[k] = codes.get(k, 0) + v
        if not alive:
            report.fail(f"{name}: /isalive did not answer during the outage")
        if back is None or back > 5:
            report.fail(f"{name}: no reconnection within 5 s ({back})")
        reconnect = max(reconnect, back or 99)
        if not s.alive():
            report.fail(f"{name}: the server ended")
            s.start()
    if slow:
        report.fail(f"{name}: {slow} requests took more than {REQUEST_LIMIT} s")
    report.check(name, "postgresql", s, ids, settle(s, ids), args.outage_rounds,
                 {"reconnect s": round(reconnect, 1), "slowest request s": round(max_seconds, 1),
                  "answers": "/".join(f"{k}:{v}" for k, v in sorted(codes.items()))})
    s.signal(signal.SIGTERM)
    s.pg.stop()


def fault_fulldisk(args, work, report):
    """The configuration folder on a small tmpfs that fills up, then space freed."""
    root = tempfile.mkdtemp(prefix="fulldisk-", dir=work)
    conf = os.path.join(root, "conf")
    os.makedirs(conf)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m,mode=0700", "tmpfs", conf], capture_output=True, text=True)
    if r.returncode != 0:
        report.notes.append("full disk skipped: the machine refuses the tmpfs mount (" + (r.stderr.strip() or "not root") + ")")
        log(report.notes[-1])
        return
    try:
        s = Server(args.binary, conf)
        filler = os.path.join(conf, "filler")
        # Fill what is left but a little, so that the runs' logs and the database run out of space.
        st = os.statvfs(conf)
        subprocess.run(["fallocate", "-l", str(max(0, st.f_bavail * st.f_frsize - 256 * 1024)), filler], check=True)
        load = Load(s)
        time.sleep(args.outage)
        alive = s.alive() and Http(s.port, timeout=REQUEST_LIMIT).call("GET", "/isalive")[0] == 200
        os.remove(filler)
        back = until_created(s, 30)
        time.sleep(1)
        load.stop()
        statuses = settle(s, load.acked)
        failed = [i for i, v in statuses.items() if v == "FAILED"]
        c = s.api()
        unexplained = sum(1 for i in failed if not c.call("GET", "/api/v1/executions/" + i)[1].get("endReport"))
        if unexplained:
            report.fail(f"full disk: {unexplained} FAILED runs without an end report")
        if not alive or not s.alive():
            report.fail("full disk: the server did not stay up")
        if back is None:
            report.fail("full disk: creations did not work again once space was freed")
        report.check("full disk", "sqlite", s, load.acked, statuses, 1,
                     {"failed runs": len(failed), "back after s": None if back is None else round(back, 1),
                      "answers": "/".join(f"{k}:{v}" for k, v in sorted(load.statuses.items()))})
        code, _ = s.signal(signal.SIGTERM)
        if code != 0:
            report.fail(f"full disk: exit code {code} at the stop")
    finally:
        subprocess.run(["umount", "-l", conf])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--binary", required=True)
    p.add_argument("--short", action="store_true", help="fewer rounds and a shorter outage (for make test)")
    p.add_argument("--faults", default="kill9,sigterm,outage,pgkill9,fulldisk")
    p.add_argument("--backends", default="sqlite,postgresql")
    args = p.parse_args()
    args.binary = os.path.abspath(args.binary)
    args.rounds, args.outage, args.outage_rounds = (2, 3, 1) if args.short else (10, 10, 2)
    faults, backends = args.faults.split(","), args.backends.split(",")
    report = Report()
    work = tempfile.mkdtemp(prefix="quarvel-faults-")
    os.chmod(work, 0o755)
    log("working in", work)
    try:
        for fault, fn in (("kill9", fault_kill9), ("sigterm", fault_sigterm)):
            if fault in faults:
                for backend in backends:
                    fn(args, work, backend, report)
        if "postgresql" in backends:
            if "outage" in faults:
                fault_database(args, work, report, "stop")
            if "pgkill9" in faults:
                fault_database(args, work, report, "kill9")
        if "fulldisk" in faults and "sqlite" in backends:
            fault_fulldisk(args, work, report)
    except Exception as e:  # a harness failure is a failed run, with the folder kept for a look
        report.fail(f"harness: {e!r}")
    finally:
        for started in reversed(STARTED):
            started.stop()
    report.print()
    if report.failures:
        print("kept for a look:", work)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
