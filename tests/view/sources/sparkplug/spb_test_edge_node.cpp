// A Sparkplug B edge node for the checks, driven line by line on standard
// input with JSON:
//   {"type":"NBIRTH","metrics":[{"name":"a","alias":1,"type":"Double","value":1.5,"units":"kPa"}]}
//   {"type":"NDATA","metrics":[{"alias":1,"type":"Double","value":2}]}
//   {"type":"DBIRTH","device":"d1","metrics":[...]}   and DDATA, DDEATH, NDEATH alike
//   {"skip":2}     the next message's seq comes 2 later (messages lost)
//   {"kill":true}  the node dies at once: the broker sends its will, the NDEATH
// A metric may carry "null":true, "quality":N (the Quality property), "units".
// seq counts from 0 at each NBIRTH; every NBIRTH and the will carry bdSeq.
// Each command is answered with "ok" once the broker has it (QoS 1); a
// Rebirth command from a host prints "rebirth asked" and, with
// --answer-rebirth, the last NBIRTH is sent again.
// Usage: spb-test-edge-node PORT GROUP NODE [--answer-rebirth]
#include "sparkplug_b.pb.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <mosquitto.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

namespace {

namespace pb = tolvar::sparkplug;

// Guards g_acked and g_connected, which the callbacks write on mosquitto's network thread while
// main waits for them on g_cv. say() takes it as well, so that lines printed by the two threads do
// not mix.
std::mutex g_m;
std::condition_variable g_cv;
// The id of the message acknowledged last. publish() sets it to -1, which no message id can equal,
// before it sends.
int g_acked = -1;
bool g_connected = false;
std::string g_group, g_node;
bool g_answerRebirth = false;
std::string g_lastBirth;
std::uint64_t g_seq = 0;
std::uint64_t g_bdSeq = 0;

// Must not be called with g_m held, since a std::mutex cannot be locked twice by one thread. The
// flush matters when stdout is a pipe: without it the line would sit in the buffer while the
// driving test waits for its answer.
void say(const char* line) {
    std::lock_guard lock(g_m);
    std::printf("%s\n", line);
    std::fflush(stdout);
}

pb::Payload::Metric* addMetric(pb::Payload& p, const QJsonObject& o) {
    auto* m = p.add_metrics();
    if (o.contains("name")) m->set_name(o["name"].toString().toStdString());
    if (o.contains("alias")) m->set_alias(std::uint64_t(o["alias"].toInteger()));
    // Stays Double when the metric names no type, and also when the name is unknown: the parse
    // then leaves it alone, the name is reported on stderr and the metric still goes out.
    int type = pb::Double;
    if (o.contains("type") && !pb::DataType_Parse(o["type"].toString().toStdString(), reinterpret_cast<pb::DataType*>(&type)))
        std::fprintf(stderr, "unknown type %s\n", qPrintable(o["type"].toString()));
    m->set_datatype(std::uint32_t(type));
    // "null" wins over "value": the metric is then marked null and carries no value at all.
    if (o["null"].toBool()) {
        m->set_is_null(true);
    } else if (o.contains("value")) {
        const QJsonValue v = o["value"];
        switch (type) {
        case pb::Float: m->set_float_value(float(v.toDouble())); break;
        case pb::Double: m->set_double_value(v.toDouble()); break;
        case pb::Boolean: m->set_boolean_value(v.toBool()); break;
        case pb::String: case pb::Text: m->set_string_value(v.toString().toStdString()); break;
        case pb::Int64: case pb::UInt64: case pb::DateTime: m->set_long_value(std::uint64_t(v.toInteger())); break;
        // The 32-bit field is unsigned, so negative numbers travel as two's complement: -1 becomes
        // 4294967295. The long field above treats its negative numbers the same way in 64 bits.
        default: m->set_int_value(std::uint32_t(std::int32_t(v.toInteger()))); break;
        }
    }
    if (o.contains("quality") || o.contains("units")) {
        // Keys and values are two parallel lists matched by position, so each key has to be added
        // together with its value.
        auto* props = m->mutable_properties();
        if (o.contains("quality")) {
            props->add_keys("Quality");
            auto* q = props->add_values();
            q->set_type(pb::Int32);
            q->set_int_value(std::uint32_t(o["quality"].toInt()));
        }
        if (o.contains("units")) {
            props->add_keys("engUnit");
            auto* u = props->add_values();
            u->set_type(pb::String);
            u->set_string_value(o["units"].toString().toStdString());
        }
    }
    return m;
}

// Serves both as the will and as the body of an NDEATH sent on command, so both name the same
// bdSeq. It reads g_bdSeq when called, so the options must be parsed first. It sets no seq.
std::string deathPayload() {
    pb::Payload p;
    p.set_timestamp(1700000000000);
    auto* m = p.add_metrics();
    m->set_name("bdSeq");
    m->set_datatype(pb::Int64);
    m->set_long_value(g_bdSeq);
    return p.SerializeAsString();
}

// Called from main only: it sleeps until the network thread reports the acknowledgement, or gives
// up after 20 seconds.
bool publish(mosquitto* mosq, const std::string& topic, const std::string& bytes) {
    int mid = 0;
    {
        // Reset before sending, so an old acknowledgement cannot count for this message. One that
        // arrives before the wait begins is not lost either, because the wait tests g_acked before
        // it sleeps.
        std::lock_guard lock(g_m);
        g_acked = -1;
    }
    if (mosquitto_publish(mosq, &mid, topic.c_str(), int(bytes.size()), bytes.data(), 1, false) != MOSQ_ERR_SUCCESS) return false;
    std::unique_lock lock(g_m);
    return g_cv.wait_for(lock, std::chrono::seconds(20), [&] { return g_acked == mid; });
}

// With group G and node N, a DDATA for device d1 goes to spBv1.0/G/DDATA/N/d1, and an NBIRTH, with
// no device, to spBv1.0/G/NBIRTH/N.
std::string topicOf(const std::string& type, const std::string& device) {
    return "spBv1.0/" + g_group + "/" + type + "/" + g_node + (device.empty() ? "" : "/" + device);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: spb-test-edge-node PORT GROUP NODE [--answer-rebirth] [--bdseq N]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    g_group = argv[2];
    g_node = argv[3];
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--answer-rebirth") == 0) g_answerRebirth = true;
        if (std::strcmp(argv[i], "--bdseq") == 0 && i + 1 < argc) g_bdSeq = std::strtoull(argv[++i], nullptr, 10);
    }
    mosquitto_lib_init();
    mosquitto* mosq = mosquitto_new(nullptr, true, nullptr);
    const std::string will = deathPayload();
    // The will travels in the CONNECT packet, so it has to be set before mosquitto_connect().
    mosquitto_will_set(mosq, topicOf("NDEATH", "").c_str(), int(will.size()), will.data(), 1, false);
    // Subscribes here and not once in main, because the network thread reconnects by itself and a
    // clean session forgets its subscriptions.
    mosquitto_connect_callback_set(mosq, [](mosquitto* mq, void*, int rc) {
        if (rc != 0) return;
        mosquitto_subscribe(mq, nullptr, ("spBv1.0/" + g_group + "/NCMD/" + g_node).c_str(), 1);
    });
    // Set when the subscription is confirmed, not at the connect, so that "ready" is printed only
    // once a Rebirth command can reach the node.
    mosquitto_subscribe_callback_set(mosq, [](mosquitto*, void*, int, int, const int*) {
        std::lock_guard lock(g_m);
        g_connected = true;
        g_cv.notify_all();
    });
    mosquitto_publish_callback_set(mosq, [](mosquitto*, void*, int mid) {
        std::lock_guard lock(g_m);
        g_acked = mid;
        g_cv.notify_all();
    });
    mosquitto_message_callback_set(mosq, [](mosquitto* mq, void*, const mosquitto_message* msg) {
        pb::Payload p;
        if (!p.ParseFromArray(msg->payload, msg->payloadlen)) return;
        for (const auto& m : p.metrics()) {
            if (m.name() != "Node Control/Rebirth" || !m.boolean_value()) continue;
            say("rebirth asked");
            if (g_answerRebirth && !g_lastBirth.empty()) {
                // The stored birth carries seq 0, so the message after it has to carry 1.
                g_seq = 1;
                mosquitto_publish(mq, nullptr, topicOf("NBIRTH", "").c_str(), int(g_lastBirth.size()), g_lastBirth.data(), 1, false);
            }
        }
    });
    if (mosquitto_connect(mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS || mosquitto_loop_start(mosq) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "cannot connect to 127.0.0.1:%d\n", port);
        return 1;
    }
    {
        std::unique_lock lock(g_m);
        if (!g_cv.wait_for(lock, std::chrono::seconds(20), [] { return g_connected; })) return 1;
    }
    say("ready");

    std::string line;
    while (std::getline(std::cin, line)) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (o["kill"].toBool()) ::_exit(0);  // no DISCONNECT: the broker sends the will
        if (o.contains("skip")) {
            // If the next message would have had seq 3, a skip of 2 gives it 5, and the host sees
            // 3 and 4 missing.
            g_seq += std::uint64_t(o["skip"].toInt());
            say("ok");
            continue;
        }
        const std::string type = o["type"].toString().toStdString();
        pb::Payload p;
        p.set_timestamp(1700000000000);
        if (type == "NBIRTH") {
            g_seq = 0;
            auto* bd = p.add_metrics();
            bd->set_name("bdSeq");
            bd->set_datatype(pb::Int64);
            bd->set_long_value(g_bdSeq);
        }
        if (type == "NDEATH") {
            // Parsing replaces everything set in p so far. An NDEATH carries bdSeq in place of a
            // seq and does not advance the count.
            p.ParseFromString(deathPayload());
        } else {
            // The seq on the wire is one byte's range: 255 is followed by 0, while g_seq itself
            // goes on growing.
            p.set_seq(g_seq % 256);
            ++g_seq;
        }
        for (const QJsonValue& m : o["metrics"].toArray()) addMetric(p, m.toObject());
        const std::string bytes = p.SerializeAsString();
        if (type == "NBIRTH") g_lastBirth = bytes;
        if (!publish(mosq, topicOf(type, o["device"].toString().toStdString()), bytes)) {
            // The seq was already used up, so the next message leaves a gap where this one failed.
            say("failed");
            continue;
        }
        say("ok");
    }
    // The disconnect has to come first: loop_stop without force waits for the network thread,
    // which ends only after it. A proper DISCONNECT also makes the broker discard the will.
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    return 0;
}
