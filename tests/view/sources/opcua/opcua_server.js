// An OPC UA server for the source's tests and the speed check, on
// 127.0.0.1:PORT. Its settings come as JSON in the environment variable
// OPCUA_TEST_SERVER (so that the test password is on no command line):
//   {"port": N, "pki": DIR, "security": "secure"|"none", "user": U, "password": P, "bench": COUNT,
//    "userTokens": "clear-first"|"clear-only"}
// userTokens: the UserName policies each endpoint lists: one that takes the
// password as it is (SecurityPolicy None) first, then one that encrypts it
// (Basic256Sha256); or the first alone.
// It listens on 127.0.0.1 only and prints "ready" once it does. When standard
// input is a pipe (a test driving it), lines on it change values, and its end
// stops the server:
//   set ID VALUE           a Good value
//   status ID STATUSNAME   the current value with that status
//   sessions               how many sessions are open: "sessions N"
// Its address space, in namespace 1:
//   Plant (s=Plant): Tank1, Tank2, Tank10 (Double, kPa, 1, 2, 10), Valve (Boolean,
//     true), Name (String), and an Object "Pumps" that browse= must skip;
//   s=Broken (Double, BadSensorFailure), s=Doubtful (Double 42, UncertainLastUsableValue),
//   s=a,b (Double 7, a comma in its id);
//   with bench=N: s=Bench (N Doubles Bench/0..N-1, each changing every 100 ms).
// Started from a shell or a script (standard input a terminal, /dev/null or a
// file), it reads nothing there, so that a job in the background is neither
// stopped for tty input nor ended at once, and runs until SIGTERM or SIGINT.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const readline = require("node:readline");
const {
    OPCUAServer, OPCUACertificateManager, Variant, DataType, StatusCodes, MessageSecurityMode, SecurityPolicy,
    DataValue, makeEUInformation, UserTokenPolicy, UserTokenType,
} = require("node-opcua");

const cfg = JSON.parse(process.env.OPCUA_TEST_SERVER || "{}");

async function main() {
    fs.mkdirSync(cfg.pki, { recursive: true });
    const serverCertificateManager = new OPCUACertificateManager({
        rootFolder: cfg.pki,
        automaticallyAcceptUnknownCertificate: true,
    });
    const secure = cfg.security !== "none";
    const server = new OPCUAServer({
        port: cfg.port,
        host: "127.0.0.1",  // where it listens
        hostname: "127.0.0.1",  // the name in its endpoints
        alternateHostname: ["127.0.0.1"],
        serverCertificateManager,
        securityModes: secure ? [MessageSecurityMode.SignAndEncrypt, MessageSecurityMode.Sign] : [MessageSecurityMode.None],
        securityPolicies: secure ? [SecurityPolicy.Basic256Sha256, SecurityPolicy.Aes128_Sha256_RsaOaep] : [SecurityPolicy.None],
        // Discovery (GetEndpoints) works on a None channel either way.
        disableDiscovery: false,
        allowAnonymous: !cfg.user,
        userManager: cfg.user ? { isValidUser: (u, p) => u === cfg.user && p === cfg.password } : undefined,
        serverInfo: { applicationName: { text: "tolvar test server" } },
    });
    await server.initialize();
    const ns = server.engine.addressSpace.getOwnNamespace();
    const objects = server.engine.addressSpace.rootFolder.objects;
    const vars = new Map();
    const variable = (parent, id, browseName, dataType, value, units) => {
        const node = units
            ? ns.addAnalogDataItem({ componentOf: parent, nodeId: `s=${id}`, browseName, dataType, engineeringUnitsRange: { low: 0, high: 100 },
                engineeringUnits: makeEUInformation(units, units, units) })
            : ns.addVariable({ componentOf: parent, nodeId: `s=${id}`, browseName, dataType });
        node.setValueFromSource(new Variant({ dataType, value }), StatusCodes.Good);
        vars.set(id, node);
        return node;
    };
    const plant = ns.addObject({ organizedBy: objects, nodeId: "s=Plant", browseName: "Plant" });
    // Added out of order: browse= sorts them.
    variable(plant, "Tank10", "Tank10", DataType.Double, 10, "kPa");
    variable(plant, "Tank2", "Tank2", DataType.Double, 2, "kPa");
    variable(plant, "Tank1", "Tank1", DataType.Double, 1, "kPa");
    variable(plant, "Valve", "Valve", DataType.Boolean, true);
    variable(plant, "Name", "Name", DataType.String, "north");
    ns.addObject({ componentOf: plant, nodeId: "s=Pumps", browseName: "Pumps" });
    const other = ns.addObject({ organizedBy: objects, nodeId: "s=Other", browseName: "Other" });
    variable(other, "Broken", "Broken", DataType.Double, 5);
    vars.get("Broken").setValueFromSource(new Variant({ dataType: DataType.Double, value: 5 }), StatusCodes.BadSensorFailure);
    variable(other, "Doubtful", "Doubtful", DataType.Double, 42);
    vars.get("Doubtful").setValueFromSource(new Variant({ dataType: DataType.Double, value: 42 }), StatusCodes.UncertainLastUsableValue);
    variable(other, "a,b", "Comma", DataType.Double, 7);

    if (cfg.bench) {
        const bench = ns.addObject({ organizedBy: objects, nodeId: "s=Bench", browseName: "Bench" });
        const nodes = [];
        for (let i = 0; i < cfg.bench; ++i) nodes.push(variable(bench, `Bench/${i}`, `B${i}`, DataType.Double, i));
        let tick = 0;
        setInterval(() => {
            ++tick;
            nodes.forEach((n, i) => n.setValueFromSource(new Variant({ dataType: DataType.Double, value: (i + tick) % 100 })));
        }, 100);
    }

    if (cfg.userTokens) {
        const clear = new UserTokenPolicy({ policyId: "username_clear", tokenType: UserTokenType.UserName, securityPolicyUri: SecurityPolicy.None });
        const encrypted = new UserTokenPolicy({ policyId: "username_basic256Sha256", tokenType: UserTokenType.UserName,
            securityPolicyUri: SecurityPolicy.Basic256Sha256 });
        for (const endpoint of server.endpoints)
            for (const d of endpoint.endpointDescriptions())
                d.userIdentityTokens = cfg.userTokens === "clear-only" ? [clear] : [clear, encrypted];
    }
    await server.start();
    process.stdout.write("ready\n");

    const stop = () => server.shutdown(0).then(() => process.exit(0));
    process.on("SIGTERM", stop);
    process.on("SIGINT", stop);
    const input = fs.fstatSync(0);
    if (!input.isFIFO() && !input.isSocket()) return;
    readline.createInterface({ input: process.stdin }).on("line", (line) => {
        const [cmd, id, arg] = line.trim().split(/\s+/);
        if (cmd === "sessions") {
            process.stdout.write(`sessions ${server.currentSessionCount}\ndone ${line.trim()}\n`);
            return;
        }
        const node = vars.get(id);
        if (!node) return;
        const current = node.readValue().value;
        if (cmd === "set") node.setValueFromSource(new Variant({ dataType: current.dataType, value: Number(arg) }), StatusCodes.Good);
        else if (cmd === "status") node.setValueFromSource(current, StatusCodes[arg]);
        process.stdout.write(`done ${line.trim()}\n`);
    });
    process.stdin.on("end", stop);
}

main().catch((err) => {
    process.stderr.write(`test server: ${err.stack || err}\n`);
    process.exit(2);
});
