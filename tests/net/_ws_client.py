# The python3 side of websocket_peer.py: a WebSocket client (python3-websockets)
# that sends text and binary messages, a ping, checks the echoes, reports
# through a last text message and closes with code 1000.
import asyncio
import sys

import websockets


async def main(port):
    problems = []
    pings = []
    async with websockets.connect("ws://127.0.0.1:%d/" % port, ping_interval=None,
                                  max_size=None, open_timeout=10, close_timeout=10) as ws:
        for n in (5, 300, 70000):
            for kind in ("text", "binary"):
                msg = ("é" * (n // 2) + "x" * (n % 2)) if kind == "text" else bytes(i % 251 for i in range(n))
                await ws.send(msg)
                if kind == "text":
                    pings.append(await ws.ping(b"skip %d" % n))
                back = await asyncio.wait_for(ws.recv(), 10)
                if back != msg:
                    problems.append("%s %d" % (kind, n))
        await ws.send("client " + ("ok" if not problems else "bad: " + ", ".join(problems)))
        for p in pings:
            p.cancel()
        await ws.close(1000)
        print_code = ws.close_code
    with open(sys.argv[2], "w") as f:
        f.write("close code %s\n" % print_code)


asyncio.run(main(int(sys.argv[1])))
