// The reference Sparkplug B edge node client from npm (sparkplug-client) as a
// publisher for the checks: `node reference_edge_node.js PORT GROUP NODE
// [--answer-rebirth]`. It says "ready" once connected to the broker on
// 127.0.0.1:PORT, then takes a JSON line at a time on standard input and
// answers "ok" once the client has handed it to the socket:
//   {"type":"NBIRTH"|"NDATA","metrics":[{"name":..,"alias":..,"type":"Double","value":..,
//     "properties":{"engUnit":{"type":"String","value":"kPa"}}}, ...],
//    "compress":"DEFLATE"|"GZIP"|"default"}   compress: the client's option (default: DEFLATE
//                                             with no algorithm metric); none: uncompressed
//   {"type":"NBIRTH","count":N}               N Doubles m0..m{N-1}, aliases 1..N, in kPa
// A Rebirth command is said as "rebirth asked" (and, with --answer-rebirth,
// answered with the last BIRTH again).
"use strict";

const readline = require("node:readline");
const sparkplug = require("sparkplug-client");

const [port, groupId, edgeNode, ...flags] = process.argv.slice(2);
const client = sparkplug.newClient({
    serverUrl: `tcp://127.0.0.1:${port}`, username: "", password: "", groupId, edgeNode,
    clientId: `reference-${process.pid}`, version: "spBv1.0", publishDeath: true,
});
let lastBirth = null;

function metricsOf(line) {
    if (!line.count) return line.metrics;
    const metrics = [];
    for (let i = 0; i < line.count; ++i) {
        metrics.push({ name: `Plant/North Area ${Math.floor(i / 1000)}/Level ${i}`, alias: i + 1, type: "Double",
            value: i % 50, properties: { engUnit: { type: "String", value: "kPa" }, Quality: { type: "Int32", value: 192 } } });
    }
    return metrics;
}
function options(line) {
    if (!line.compress) return undefined;
    return line.compress === "default" ? { compress: true } : { compress: true, algorithm: line.compress };
}
function publish(line) {
    const payload = { timestamp: Date.now(), metrics: metricsOf(line) };
    if (line.type === "NBIRTH") {
        lastBirth = line;
        client.publishNodeBirth(payload, options(line));
    } else {
        client.publishNodeData(payload, options(line));
    }
}

client.on("birth", () => process.stdout.write("ready\n"));
client.on("ncmd", (payload) => {
    if (!(payload.metrics || []).some((m) => m.name === "Node Control/Rebirth" && m.value)) return;
    process.stdout.write("rebirth asked\n");
    if (flags.includes("--answer-rebirth") && lastBirth) publish(lastBirth);
});
readline.createInterface({ input: process.stdin }).on("line", (text) => {
    publish(JSON.parse(text));
    // Written once the socket has taken it: a ping's answer comes after it.
    setImmediate(() => process.stdout.write("ok\n"));
});
process.stdin.on("end", () => { client.stop(); setTimeout(() => process.exit(0), 200).unref(); });
