// The yardstick for the OPC UA bench: a bare node-opcua client that subscribes
// to the same items as the view (no security, sampling and publishing every
// 100 ms) and only counts the changes. Prints "receiving" once changes come.
// Usage: node opcua_bare_client.js ENDPOINT COUNT
"use strict";
const { OPCUAClient, ClientSubscription, ClientMonitoredItemGroup, AttributeIds, TimestampsToReturn } = require("node-opcua");

async function main() {
    const [endpoint, count] = [process.argv[2], Number(process.argv[3])];
    const client = OPCUAClient.create({ endpointMustExist: false, connectionStrategy: { maxRetry: 0 } });
    await client.connect(endpoint);
    const session = await client.createSession();
    const subscription = ClientSubscription.create(session, {
        requestedPublishingInterval: 100, requestedLifetimeCount: 600, requestedMaxKeepAliveCount: 10,
        maxNotificationsPerPublish: 0, publishingEnabled: true, priority: 1,
    });
    const items = [];
    for (let i = 0; i < count; ++i) items.push({ nodeId: `ns=1;s=Bench/${i}`, attributeId: AttributeIds.Value });
    const group = ClientMonitoredItemGroup.create(subscription, items,
        { samplingInterval: 100, discardOldest: true, queueSize: 1 }, TimestampsToReturn.Neither);
    let changes = 0;
    group.on("changed", () => {
        if (++changes === 2 * count) process.stdout.write("receiving\n");
    });
    process.stdin.on("end", () => process.exit(0));
    process.stdin.resume();
}
main().catch((err) => { process.stderr.write(`${err.message}\n`); process.exit(1); });
