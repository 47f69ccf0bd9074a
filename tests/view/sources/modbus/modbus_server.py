#!/usr/bin/python3
"""A Modbus TCP server for the tests, from the pymodbus library.

    modbus_server.py PORT REGISTERS.json

REGISTERS.json: {"unit": 1, "holding": [..], "input": [..]}: each table starts
at register 0 and ends with its list; a read past the end is answered with
exception 2 (illegal data address). Requests to any other unit get no answer
at all, so that a client sees a time-out. Listens on 127.0.0.1 only and stops
on SIGTERM.
"""
import asyncio
import json
import logging
import signal
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncTcpServer


def main():
    port = int(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8") as f:
        layout = json.load(f)
    logging.basicConfig(level=logging.CRITICAL)
    block = lambda values: ModbusSequentialDataBlock(0, values or [0])
    slave = ModbusSlaveContext(
        hr=block(layout.get("holding")), ir=block(layout.get("input")),
        co=block([0]), di=block([0]), zero_mode=True)
    context = ModbusServerContext(slaves={layout.get("unit", 1): slave}, single=False)

    async def serve():
        server = await StartAsyncTcpServer(
            context=context, address=("127.0.0.1", port), defer_start=True,
            ignore_missing_slaves=True, allow_reuse_address=True)
        loop = asyncio.get_running_loop()
        stop = asyncio.Event()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, stop.set)
        task = asyncio.create_task(server.serve_forever())
        await stop.wait()
        await server.shutdown()
        task.cancel()

    asyncio.run(serve())


if __name__ == "__main__":
    main()
