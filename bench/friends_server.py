"""The friends' web hosts for bench_turns, on loopback: HOSTS addresses 127.1.X.Y (each a host
of its own to libcurl, all on one port), each serving

    /a/N[/DELAY_MS]   an answering friend's presence file ("NickName: friendN"), after DELAY_MS
                      (a round trip on the Internet), the connection kept for the next request;
    /s/ANYTHING       a silent friend: the request is read and never answered, the connection
                      held until the client closes it.

Usage: friends_server.py HOSTS. Prints the port on its first line, then serves until its
standard input ends (the benchmark that started it has gone)."""
import asyncio
import os
import resource
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures"))
import fixture_common  # noqa: E402 (the server ends with the benchmark, as the tests' do)


def address(i):
    return "127.1.%d.%d" % (i // 250, i % 250 + 1)


async def serve(reader, writer):
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            target = head.split(b" ", 2)[1].decode("latin-1")
            if target.startswith("/s/"):
                while await reader.read(4096):
                    pass
                return
            parts = target.split("/")
            if len(parts) < 3 or parts[1] != "a" or not parts[2].isdigit():
                body = b"not found"
                writer.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))
                await writer.drain()
                continue
            n = int(parts[2])
            if len(parts) > 3 and parts[3].isdigit():
                await asyncio.sleep(int(parts[3]) / 1000.0)
            body = b"Ip: 192.0.2.%d:11676 NickName: friend%d::\r\n" % (n % 250, n)
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n%s"
                         % (len(body), body))
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError, asyncio.LimitOverrunError, IndexError):
        pass
    finally:
        writer.close()


def listeners(hosts):
    """One listening socket per address, all on the same port (tried again on another port when
    one address has it taken)."""
    for _ in range(50):
        first = socket.socket()
        first.bind((address(0), 0))
        port = first.getsockname()[1]
        socks = [first]
        try:
            for i in range(1, hosts):
                s = socket.socket()
                s.bind((address(i), port))
                socks.append(s)
        except OSError:
            for s in socks:
                s.close()
            continue
        for s in socks:
            s.listen(1024)
            s.setblocking(False)
        return port, socks
    raise SystemExit("no port free on every address")


async def main():
    hosts = int(sys.argv[1])
    port, socks = listeners(hosts)
    for s in socks:
        await asyncio.start_server(serve, sock=s)
    print(port, flush=True)
    await asyncio.Event().wait()


soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
fixture_common.stop_with_parent()
asyncio.run(main())
