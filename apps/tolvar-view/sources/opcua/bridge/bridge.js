// tolvar-view's OPC UA client, which the view runs as `node bridge.js`, one
// for each server (and login and security) however many panel sections read
// it, and talks to through JSON lines. On standard input: first the server,
// the security, the login and the protocol the view speaks ("protocol": 2),
// then a line for each section's subscription as sections come and go:
//   {"t":"add","id":N,"nodes":[...]|"browse":ID,"samplingMs":MS,"publishingMs":MS}
//   {"t":"remove","id":N}
// On standard output, lines as things happen, each subscription's by its id:
//   {"t":"hello","protocol":2}      first, when the view speaks this protocol;
//                                   else a "fail" line that says so
//   {"t":"connected","mode":"SignAndEncrypt","policy":"Basic256Sha256"}   once, for the session
//   {"t":"items","id":N,"names":[...],"units":[...],"ranges":[[low,high]|null,...]}
//                                   one per channel, in bar order
//   {"t":"d","id":N,"n":K,"b":"BASE64","c":[[index, value|null, quality, "StatusName"], ...]}
//                                   what changed since the last line, the newest of
//                                   each item: K Good numbers packed in b (K float64
//                                   values, then their K uint32 indices, in the
//                                   machine's own byte order: both ends run on it),
//                                   the others in c (quality 1 uncertain, 2 bad or
//                                   not a number, value null); c left out when empty
//   {"t":"alive","id":N}            a publish response with no change (a keep-alive)
//                                   came: the values last sent still stand
//   {"t":"subfail","id":N,"why":"..."}   that subscription is gone; the others go on
//   {"t":"fail","why":"..."}        then it exits: the view retries with its backoff
// A subscription reports only changes: while its publish responses (changes
// or keep-alives, at least one every keep-alive interval, about half a second)
// keep coming, every value last sent is the server's current one; the "d"
// and "alive" lines say so. The changes of one turn of the event loop (the
// publish responses that came in one read) make one "d" line.
// It reads only: it browses, reads attributes and subscribes; it never writes,
// calls a method or changes anything on the server. It ends when the view
// closes its standard input (the view also asks the kernel to kill it when
// the view dies).
"use strict";

// Standard output carries the JSON lines alone: node-opcua's own notes
// ("Creating default certificate ... please wait") go to standard error.
for (const level of ["log", "info", "debug"]) console[level] = console.error;

const fs = require("node:fs");
const path = require("node:path");
const readline = require("node:readline");
// The client's modules alone: node-opcua's server and address space are
// never loaded here (nor installed with the bridge).
const {
    OPCUAClient, MessageSecurityMode, SecurityPolicy, AttributeIds, StatusCodes, TimestampsToReturn,
    ClientSubscription, ClientMonitoredItemGroup, BrowseDirection, NodeClassMask, NodeClass,
    makeBrowsePath, resolveNodeId, DataType, UserTokenType,
} = require("node-opcua-client");
const { OPCUACertificateManager } = require("node-opcua-certificate-manager");
const { split_der, makeSHA1Thumbprint, exploreCertificate, readCertificate } = require("node-opcua-crypto");

// The lines this bridge speaks with the view, above; a view that speaks
// another version is told so, and nothing else.
const kProtocol = 2;

let finished = false;
function sendLine(text) {
    if (!finished) process.stdout.write(text + "\n");
}
function send(message) { sendLine(JSON.stringify(message)); }
// node-opcua's own messages, as one line that says what happened.
function plain(why) {
    const text = String(why);
    if (/certificate has changed|is not trusted/.test(text)) return text;
    if (/ECONNREFUSED/.test(text)) return "connection refused";
    if (/ENOTFOUND|EAI_AGAIN/.test(text)) return "host not found";
    if (/EHOSTUNREACH|ENETUNREACH/.test(text)) return "network unreachable";
    if (/ETIMEDOUT/.test(text)) return "no answer";
    // The socket went quiet while the hello or a request waited for its answer.
    if (/may have been rejected by server|premature socket termination|socket has been disconnected|has timed out/.test(text) &&
        connection && Date.now() - connection.startedAt >= kSilentMs) return `no answer from ${where()} within ${kSilentMs / 1000} s`;
    return text.replace(/\s+/g, " ").trim();
}
function fail(why) {
    if (finished) return;
    send({ t: "fail", why: plain(why) });
    finished = true;
    // The line is out before the process goes.
    process.stdout.write("", () => process.exit(1));
}

// The view closing the pipe means the view is gone or done with us.
process.stdin.on("end", () => process.exit(0));
process.stdin.on("error", () => process.exit(0));
process.on("uncaughtException", (err) => fail(`the OPC UA client failed: ${err.message}`));
process.on("unhandledRejection", (err) => fail(`the OPC UA client failed: ${err && err.message ? err.message : err}`));

// A server silent this long, whether it accepted the connection and never
// answered or stopped answering later, is one that has gone.
const kSilentMs = 10000;
// node-opcua breaks a connection whose socket has been quiet for half its
// transport timeout.
const kTransportTimeoutMs = 2 * kSilentMs;
function where() {
    const m = /^opc\.tcp:\/\/(\[[^\]]+\]|[^:/]+)(?::([0-9]+))?/i.exec(connection ? connection.endpoint : "");
    return m ? `${m[1]}:${m[2] || 4840}` : String(connection && connection.endpoint);
}

// The policies taken for a secure channel, best first. The older ones
// (Basic128Rsa15, Basic256) are broken and never offered.
const policies = [
    SecurityPolicy.Aes256_Sha256_RsaPss,
    SecurityPolicy.Basic256Sha256,
    SecurityPolicy.Aes128_Sha256_RsaOaep,
];
const policyName = (uri) => String(uri).replace(/^.*#/, "");

// The application URI a certificate names, or "".
function applicationUri(der) {
    try {
        const alt = exploreCertificate(der).tbsCertificate.extensions.subjectAltName;
        const uri = alt && alt.uniformResourceIdentifier;
        return String((Array.isArray(uri) ? uri[0] : uri) || "");
    } catch { return ""; }
}

// The certificates in the trust folder: thumbprint of the DER form -> application URI.
function trustedCertificates(dir) {
    const found = new Map();
    let names = [];
    try { names = fs.readdirSync(dir); } catch { return found; }
    for (const name of names) {
        if (!/\.(der|pem|crt|cer)$/i.test(name)) continue;
        try {
            const der = readCertificate(path.join(dir, name));
            for (const c of split_der(der)) found.set(makeSHA1Thumbprint(c).toString("hex"), applicationUri(c));
        } catch { /* not a certificate: ignored */ }
    }
    return found;
}

// A server certificate is trusted only when the trust folder holds it. One
// that is not is written to the rejected folder for the user to look at and,
// if it is the right one, copy; but one of an application the folder already
// trusts under another certificate is said to have changed, which may be an
// impostor as well as a renewal.
function installTrustCheck(manager, request, state) {
    manager.checkCertificate = async (chain) => {
        const certs = Array.isArray(chain) ? chain : split_der(chain);
        const own = certs[0];
        const thumb = makeSHA1Thumbprint(own).toString("hex");
        const trusted = trustedCertificates(request.trustDir);
        if (trusted.has(thumb)) return StatusCodes.Good;
        const uri = applicationUri(own);
        state.changedFrom = null;
        for (const [known, knownUri] of trusted)
            if (uri && knownUri === uri) state.changedFrom = { trusted: known, offered: thumb };
        let cn = "server";
        try { cn = exploreCertificate(own).tbsCertificate.subject.commonName || cn; } catch { /* unnamed */ }
        const file = path.join(request.rejectedDir, `${cn.replace(/[^A-Za-z0-9._-]+/g, "_")}-${thumb.slice(0, 16)}.der`);
        try {
            fs.mkdirSync(request.rejectedDir, { recursive: true, mode: 0o700 });
            fs.writeFileSync(file, own);
            state.rejected = file;
        } catch (err) {
            state.rejected = `(cannot write ${file}: ${err.message})`;
        }
        return StatusCodes.BadCertificateUntrusted;
    };
}

function numberOf(variant) {
    const v = variant.value;
    if (variant.arrayType !== undefined && variant.arrayType !== 0 && variant.arrayType !== "Scalar") return null;
    switch (variant.dataType) {
    case DataType.Boolean: return v ? 1 : 0;
    case DataType.SByte: case DataType.Byte: case DataType.Int16: case DataType.UInt16:
    case DataType.Int32: case DataType.UInt32: case DataType.Float: case DataType.Double:
        return typeof v === "number" && Number.isFinite(v) ? v : null;
    case DataType.Int64: case DataType.UInt64:
        // [high, low] words.
        if (Array.isArray(v)) return (variant.dataType === DataType.Int64 ? (v[0] | 0) : v[0]) * 4294967296 + v[1];
        return null;
    default: return null;
    }
}

function qualityOf(statusCode) {
    const bits = statusCode.value >>> 30;
    return bits === 0 ? 0 : bits === 1 ? 1 : 2;
}

// The Variable children of a node, in the natural order of their browse names.
async function browseVariables(session, nodeId) {
    const refs = [];
    let result = await session.browse({
        nodeId, browseDirection: BrowseDirection.Forward, referenceTypeId: "HierarchicalReferences",
        includeSubtypes: true, nodeClassMask: NodeClassMask.Variable, resultMask: 63,
    });
    if (!result.statusCode.isGood()) throw new Error(`cannot browse ${nodeId}: ${result.statusCode.name}`);
    refs.push(...(result.references || []));
    while (result.continuationPoint && result.continuationPoint.length) {
        [result] = await session.browseNext([result.continuationPoint], false);
        refs.push(...(result.references || []));
    }
    const collator = new Intl.Collator("en", { numeric: true });
    return refs.filter((r) => r.nodeClass === NodeClass.Variable)
        .sort((a, b) => collator.compare(a.browseName.name, b.browseName.name) ||
                        a.browseName.namespaceIndex - b.browseName.namespaceIndex)
        .map((r) => r.nodeId.toString());
}

// Display names, and the units each EngineeringUnits property gives.
async function describe(session, nodeIds) {
    const names = await session.read(nodeIds.map((nodeId) => ({ nodeId, attributeId: AttributeIds.DisplayName })));
    const paths = await session.translateBrowsePath(nodeIds.map((n) => makeBrowsePath(n, ".EngineeringUnits")));
    const unitNodes = paths.map((p) => (p.statusCode.isGood() && p.targets && p.targets.length ? p.targets[0].targetId : null));
    const found = unitNodes.filter(Boolean);
    const unitValues = found.length ? await session.read(found.map((nodeId) => ({ nodeId, attributeId: AttributeIds.Value }))) : [];
    let k = 0;
    const units = unitNodes.map((n) => {
        if (!n) return "";
        const dv = unitValues[k++];
        const eu = dv && dv.statusCode.isGood() && dv.value ? dv.value.value : null;
        return eu && eu.displayName && eu.displayName.text ? eu.displayName.text : "";
    });
    return {
        names: names.map((dv, i) => (dv.statusCode.isGood() && dv.value.value && dv.value.value.text) || nodeIds[i]),
        unknown: names.map((dv) => (dv.statusCode.isBad() ? dv.statusCode.name : "")),
        units,
        ranges: await rangesOf(session, nodeIds),
    };
}

// The UserName token policies of an endpoint that encrypt the password: with
// a policy of their own that we take, or with none, the channel's.
function encryptedUserName(endpoint) {
    return (endpoint.userIdentityTokens || []).filter((t) => t.tokenType === UserTokenType.UserName &&
        (t.securityPolicyUri ? policies.includes(t.securityPolicyUri) : policies.includes(endpoint.securityPolicyUri)));
}

// The EURange property of each node, [low, high], or null; read once.
async function rangesOf(session, nodeIds) {
    const paths = await session.translateBrowsePath(nodeIds.map((n) => makeBrowsePath(n, ".EURange")));
    const nodes = paths.map((p) => (p.statusCode.isGood() && p.targets && p.targets.length ? p.targets[0].targetId : null));
    const found = nodes.filter(Boolean);
    const values = found.length ? await session.read(found.map((nodeId) => ({ nodeId, attributeId: AttributeIds.Value }))) : [];
    let k = 0;
    return nodes.map((n) => {
        if (!n) return null;
        const dv = values[k++];
        const r = dv && dv.statusCode.isGood() && dv.value ? dv.value.value : null;
        return r && Number.isFinite(r.low) && Number.isFinite(r.high) && r.low < r.high ? [r.low, r.high] : null;
    });
}

async function chooseEndpoint(request, manager) {
    if (request.security === "none") return { mode: MessageSecurityMode.None, policy: SecurityPolicy.None };
    const probe = OPCUAClient.create({
        applicationName: "tolvar-view", endpointMustExist: false, clientCertificateManager: manager,
        connectionStrategy: { maxRetry: 0 }, keepSessionAlive: false, transportTimeout: kTransportTimeoutMs,
    });
    let endpoints;
    try {
        await probe.connect(request.endpoint);
        endpoints = await probe.getEndpoints();
    } finally {
        await probe.disconnect().catch(() => {});
    }
    const mode = request.security === "sign" ? MessageSecurityMode.Sign : MessageSecurityMode.SignAndEncrypt;
    const usable = endpoints.filter((e) => e.securityMode === mode && policies.includes(e.securityPolicyUri));
    if (!usable.length) {
        const offered = [...new Set(endpoints.map((e) => `${MessageSecurityMode[e.securityMode]} ${policyName(e.securityPolicyUri)}`))];
        const asked = mode === MessageSecurityMode.Sign ? "Sign" : "Sign & Encrypt";
        throw new Error(`the server offers no ${asked} endpoint with ${policies.map(policyName).join(", ")} ` +
            `(it offers ${offered.join(", ")}); security=none reads it unprotected`);
    }
    // The best both sides offer: the server's own ranking, then ours.
    usable.sort((a, b) => b.securityLevel - a.securityLevel ||
                          policies.indexOf(a.securityPolicyUri) - policies.indexOf(b.securityPolicyUri));
    return { mode, policy: usable[0].securityPolicyUri, endpoint: usable[0] };
}

// The session's subscriptions by the view's id, and the "add" lines that
// came before the session was there.
const subscriptions = new Map();
let session = null;
const waiting = [];
// Anything from the server (values or a keep-alive) within this long while
// a subscription runs, or the connection counts as lost.
let heard = Date.now();
function silenceMs() {
    let longest = 0;
    for (const sub of subscriptions.values()) longest = Math.max(longest, keepAliveMs(sub.publishingMs));
    return Math.max(kSilentMs, 5 * longest);
}
const noAnswer = () => `no answer from ${where()} within ${silenceMs() / 1000} s`;
// node-opcua may break the connection of a silent server just before this
// check sees it: the same silence, said the same way.
const silent = (slackMs = 0) => subscriptions.size > 0 && Date.now() - heard > silenceMs() - slackMs;
setInterval(() => { if (silent()) fail(noAnswer()); }, 1000).unref();

// The keep-alive count asked for: a publish response about every half second
// however seldom the values change (within the view's --stale, of a second
// or more, twice), or every publishing interval when that is longer.
function keepAliveCount(publishingMs) { return Math.max(1, Math.ceil(500 / publishingMs)); }
function keepAliveMs(publishingMs) { return keepAliveCount(publishingMs) * publishingMs; }

// What changed since the last turn, one "d" line for each subscription, or
// an "alive" line for one that had a publish response without changes.
// Each subscription keeps the newest state of every item changed this turn
// (sub.turn) in arrays made once, so that a change costs no allocation.
const active = new Set();
let flushing = false;
function flush() {
    flushing = false;
    for (const sub of active) {
        if (subscriptions.get(sub.id) !== sub) continue;
        if (sub.turn && sub.turn.count) sendLine(changesOf(sub.turn, sub.id));
        else if (sub.alive) send({ t: "alive", id: sub.id });
        sub.alive = false;
    }
    active.clear();
}
function soon(sub) {
    active.add(sub);
    if (!flushing) {
        flushing = true;
        setImmediate(flush);
    }
}
// A subscription's changes of a turn, for n items.
function makeTurn(n) {
    return {
        count: 0, changed: new Uint32Array(n), seen: new Uint8Array(n),
        value: new Float64Array(n), quality: new Uint8Array(n), why: new Array(n).fill(""),
    };
}
// The "d" line of a turn, which starts the next one empty. Written out
// rather than through JSON.stringify, which would scan the packed string
// for characters to escape (base64 has none).
function changesOf(turn, id) {
    let good = 0;
    for (let k = 0; k < turn.count; ++k) if (turn.quality[turn.changed[k]] === 0) ++good;
    const packed = new ArrayBuffer(12 * good);
    const values = new Float64Array(packed, 0, good);
    const indices = new Uint32Array(packed, 8 * good, good);
    const others = [];
    let g = 0;
    for (let k = 0; k < turn.count; ++k) {
        const i = turn.changed[k];
        turn.seen[i] = 0;
        if (turn.quality[i] === 0) {
            values[g] = turn.value[i];
            indices[g++] = i;
        } else {
            others.push([i, turn.quality[i] === 2 ? null : turn.value[i], turn.quality[i], turn.why[i]]);
        }
    }
    turn.count = 0;
    const rest = others.length ? `,"c":${JSON.stringify(others)}` : "";
    return `{"t":"d","id":${JSON.stringify(id)},"n":${good},"b":"${Buffer.from(packed).toString("base64")}"${rest}}`;
}
// A change of item i: its value, quality and status name, the newest of the turn.
function note(sub, i, value, quality, why) {
    const turn = sub.turn;
    if (!turn || i < 0 || i >= turn.seen.length) return;
    if (!turn.seen[i]) {
        turn.seen[i] = 1;
        turn.changed[turn.count++] = i;
    }
    turn.value[i] = value === null ? 0 : value;
    turn.quality[i] = quality;
    turn.why[i] = why;
    soon(sub);
}
function noteValue(sub, i, dataValue) {
    const q = qualityOf(dataValue.statusCode);
    const v = q === 2 ? null : numberOf(dataValue.value);
    if (q !== 2 && v === null) note(sub, i, null, 2, `not a number (${DataType[dataValue.value.dataType] || "no value"})`);
    else note(sub, i, v, q, q === 0 ? "" : dataValue.statusCode.name);
}

let connection = null;
async function run(request) {
    connection = request;
    connection.startedAt = Date.now();
    const state = { rejected: null };
    const manager = new OPCUACertificateManager({ rootFolder: request.pkiDir, automaticallyAcceptUnknownCertificate: false });
    installTrustCheck(manager, request, state);
    const { mode, policy, endpoint } = await chooseEndpoint(request, manager);
    // The password is never to cross the wire as it is: a Sign channel
    // leaves it readable unless the token policy encrypts it.
    if (request.user && mode === MessageSecurityMode.Sign && endpoint && !encryptedUserName(endpoint).length)
        throw new Error("the server would take the password in the clear; security=encrypt protects it");
    const client = OPCUAClient.create({
        applicationName: "tolvar-view",
        endpointMustExist: false,
        securityMode: mode,
        securityPolicy: policy,
        clientCertificateManager: manager,
        connectionStrategy: { maxRetry: 0 },
        keepSessionAlive: true,
        requestedSessionTimeout: 60000,
        transportTimeout: kTransportTimeoutMs,
    });
    const lost = (why) => () => fail(silent(1000) ? noAnswer() : `${why} ${request.endpoint}`);
    client.on("connection_lost", lost("lost the connection to"));
    client.on("start_reconnection", lost("lost the connection to"));
    client.on("close", lost("the connection closed:"));
    try {
        await client.connect(request.endpoint);
    } catch (err) {
        if (state.changedFrom) {
            throw new Error(`the server's certificate has changed (trusted: ${state.changedFrom.trusted}, ` +
                `offered: ${state.changedFrom.offered}): check with its administrator before trusting it`);
        }
        if (state.rejected) {
            throw new Error(`the server's certificate is not trusted: to trust it, copy ${state.rejected} into ${request.trustDir}`);
        }
        throw err;
    }
    // node-opcua takes the first UserName policy it likes; on a Sign
    // channel only those that encrypt the password are left to it.
    if (request.user && mode === MessageSecurityMode.Sign && client.endpoint) {
        const keep = encryptedUserName(client.endpoint);
        if (!keep.length) throw new Error("the server would take the password in the clear; security=encrypt protects it");
        client.endpoint.userIdentityTokens = [
            ...keep, ...(client.endpoint.userIdentityTokens || []).filter((t) => t.tokenType !== UserTokenType.UserName)];
    }
    let made;
    try {
        made = await client.createSession(request.user ? { type: UserTokenType.UserName, userName: request.user, password: request.password } : undefined);
    } catch (err) {
        const text = String(err.message || err);
        if (/BadUserAccessDenied|BadIdentityToken/i.test(text))
            throw new Error(`the server refused the login${request.user ? ` as '${request.user}'` : ""} (check the user name and the password)`);
        throw err;
    }
    delete request.password;
    made.on("session_closed", lost("the session closed on"));
    send({ t: "connected", mode: MessageSecurityMode[mode], policy: policyName(policy) });
    session = made;
    for (const line of waiting.splice(0)) take(line);
}

// One section's subscription. What fails here is that section's alone.
async function subscribe(add) {
    const id = add.id;
    const sub = { id, publishingMs: add.publishingMs, subscription: null, removed: false, turn: null, alive: false };
    subscriptions.set(id, sub);
    heard = Date.now();
    const nodeIds = add.browse ? await browseVariables(session, resolveNodeId(add.browse)) : add.nodes;
    if (!nodeIds.length) throw new Error(`${add.browse} has no Variable children`);
    const info = await describe(session, nodeIds);
    if (sub.removed) return;
    send({ t: "items", id, names: info.names, units: info.units, ranges: info.ranges });
    sub.turn = makeTurn(nodeIds.length);

    const subscription = ClientSubscription.create(session, {
        requestedPublishingInterval: add.publishingMs,
        requestedLifetimeCount: Math.max(600, 3 * keepAliveCount(add.publishingMs)),
        requestedMaxKeepAliveCount: keepAliveCount(add.publishingMs),
        maxNotificationsPerPublish: 0,
        publishingEnabled: true,
        priority: 1,
    });
    sub.subscription = subscription;
    // Every publish response, with changes or without, shows the subscription standing.
    subscription.on("raw_notification", () => {
        heard = Date.now();
        if (subscriptions.get(id) !== sub) return;
        sub.alive = true;
        soon(sub);
    });
    subscription.on("terminated", () => { if (!sub.removed) fail(`the subscription ended on ${connection.endpoint}`); });
    info.unknown.forEach((status, i) => { if (status) note(sub, i, null, 2, status); });

    const group = ClientMonitoredItemGroup.create(
        subscription,
        nodeIds.map((nodeId) => ({ nodeId, attributeId: AttributeIds.Value })),
        { samplingInterval: add.samplingMs, discardOldest: true, queueSize: 1 },
        TimestampsToReturn.Neither);
    // (The publish response that brings them has already been heard.)
    group.on("changed", (_item, dataValue, index) => noteValue(sub, index, dataValue));
    group.on("err", (message) => subscriptionFailed(id, `cannot subscribe: ${message}`));
    group.on("initialized", () => {
        group.monitoredItems.forEach((item, i) => {
            if (item.statusCode && item.statusCode.isBad() && !sub.turn.seen[i]) note(sub, i, null, 2, item.statusCode.name);
        });
    });
}

function unsubscribe(id) {
    const sub = subscriptions.get(id);
    if (!sub) return;
    sub.removed = true;
    subscriptions.delete(id);
    if (sub.subscription) sub.subscription.terminate().catch(() => {});
}

function subscriptionFailed(id, why) {
    if (!subscriptions.has(id)) return;
    unsubscribe(id);
    send({ t: "subfail", id, why: plain(why) });
}

// A line after the first: a subscription to add or to remove.
function take(line) {
    if (line.t === "remove") return unsubscribe(line.id);
    if (line.t !== "add") return;
    if (!session) return waiting.push(line);
    unsubscribe(line.id);
    subscribe(line).catch((err) => subscriptionFailed(line.id, err && err.message ? err.message : err));
}

const lines = readline.createInterface({ input: process.stdin });
let request = null;
lines.on("line", (text) => {
    let line;
    try {
        line = JSON.parse(text);
    } catch (err) {
        fail(`a malformed request: ${err.message}`);
        return;
    }
    if (request) return take(line);
    request = line;
    if (request.protocol !== kProtocol) {
        fail(`this OPC UA bridge speaks protocol ${kProtocol} and the view ${request.protocol === undefined ? "an older one" : request.protocol}: ` +
            "install the view and its bridge of one release");
        return;
    }
    send({ t: "hello", protocol: kProtocol });
    run(request).catch((err) => {
        const text = plain(err && err.message ? err.message : err);
        fail(/^(connection refused|host not found|network unreachable|no answer)$/.test(text)
            ? `cannot reach ${request.endpoint}: ${text}` : text);
    });
});
