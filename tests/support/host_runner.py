"""Runs Linux programs for a Windows test program under Wine.

Wine starts a Unix program when asked, but gives no process handle and no pipes: the Windows side
can neither read what it prints, nor wait for it, nor stop it. So the Windows tests ask this
runner, which the test's launcher (cmake/wine-run.sh.in) starts on the Linux side before each
test, listening on 127.0.0.1 only; its port is in DORVANE_HOST_RUNNER for the test.

One connection per program. The client sends one JSON line, then frames (a type byte, a 4-byte
big-endian length, the data):

  {"which": NAME}              -> one JSON line {"path": PATH or ""}; the connection ends
  {"program": P, "arguments": [...], "directory": D, "merged": bool,
   "stdout_file": F, "stderr_file": F}
      runner -> client: "s" started (the Linux PID) or "f" failed (why), then "o" standard
                        output, "e" standard error, "x" ended ("normal CODE" or "signal N")
      client -> runner: "i" standard input, "c" close standard input, "t" SIGTERM, "k" SIGKILL

A program whose client goes (the test ended, however) has its standard input closed, then, if it
is still there after 5 s, SIGTERM and SIGKILL for its whole process group. Prints its port on its
first line; ends when its standard input closes, and stops every program still running.
"""
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading

SEARCH = "/usr/sbin:/usr/bin:/sbin:/bin"
# The programs running now: the runner's end stops those still there.
RUNNING = set()
RUNNING_LOCK = threading.Lock()


def which(name):
    return shutil.which(name, path=SEARCH + ":" + os.environ.get("PATH", "")) or ""


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()

    def send(self, kind, data=b""):
        if isinstance(data, str):
            data = data.encode()
        with self.lock:
            try:
                self.sock.sendall(kind.encode() + struct.pack(">I", len(data)) + data)
            except OSError:
                pass


def read_exact(stream, count):
    data = b""
    while len(data) < count:
        chunk = stream.read(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def pump(stream, conn, kind):
    while True:
        data = stream.read1(65536)
        if not data:
            return
        conn.send(kind, data)


def signal_group(process, number):
    try:
        os.killpg(process.pid, number)
    except OSError:
        pass


def serve(sock):
    conn = Connection(sock)
    stream = sock.makefile("rb")
    try:
        request = json.loads(stream.readline() or b"{}")
    except ValueError:
        sock.close()
        return
    if "which" in request:
        path = request["which"] if os.access(request["which"], os.X_OK) else which(request["which"])
        sock.sendall((json.dumps({"path": path}) + "\n").encode())
        sock.close()
        return

    program = request.get("program", "")
    if "/" not in program:
        program = which(program) or program
    opened = []

    def output(name, merged):
        if request.get(name):
            f = open(request[name], "ab")
            opened.append(f)
            return f
        return subprocess.STDOUT if merged else subprocess.PIPE

    try:
        stdout = output("stdout_file", False)
        stderr = output("stderr_file", bool(request.get("merged")))
        process = subprocess.Popen([program] + request.get("arguments", []),
                                   cwd=request.get("directory") or None, stdin=subprocess.PIPE,
                                   stdout=stdout, stderr=stderr, start_new_session=True)
    except OSError as error:
        conn.send("f", "%s: %s" % (program, error))
        sock.close()
        return
    finally:
        for f in opened:
            f.close()
    with RUNNING_LOCK:
        RUNNING.add(process)
    conn.send("s", str(process.pid))

    pumps = []
    for pipe, kind in ((process.stdout, "o"), (process.stderr, "e")):
        if pipe is not None:
            pumps.append(threading.Thread(target=pump, args=(pipe, conn, kind), daemon=True))
            pumps[-1].start()

    def wait():
        code = process.wait()
        with RUNNING_LOCK:
            RUNNING.discard(process)
        for t in pumps:
            t.join()
        conn.send("x", "normal %d" % code if code >= 0 else "signal %d" % -code)

    waiter = threading.Thread(target=wait, daemon=True)
    waiter.start()

    def close_input():
        try:
            process.stdin.close()
        except OSError:
            pass

    while True:
        header = read_exact(stream, 5)
        if header is None:
            break
        kind, length = chr(header[0]), struct.unpack(">I", header[1:])[0]
        data = read_exact(stream, length) if length else b""
        if data is None:
            break
        if kind == "i":
            try:
                process.stdin.write(data)
                process.stdin.flush()
            except OSError:
                pass
        elif kind == "c":
            close_input()
        elif kind == "t":
            signal_group(process, signal.SIGTERM)
        elif kind == "k":
            signal_group(process, signal.SIGKILL)

    # The client has gone.
    close_input()
    waiter.join(5)
    if waiter.is_alive():
        signal_group(process, signal.SIGTERM)
        waiter.join(2)
    if waiter.is_alive():
        signal_group(process, signal.SIGKILL)
        waiter.join(2)
    sock.close()


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    print(server.getsockname()[1], flush=True)

    def accept():
        while True:
            sock, _ = server.accept()
            threading.Thread(target=serve, args=(sock,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()
    with RUNNING_LOCK:
        for process in RUNNING:
            signal_group(process, signal.SIGKILL)


if __name__ == "__main__":
    main()
