// Sparkplug B payloads for the checks, made with the generated protobuf code
// as an edge node makes them.
#pragma once

#include "sparkplug_b.pb.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>
#include <string>
#include <variant>

#include <zlib.h>

// The checks name only the fields a metric needs (designated initializers);
// GCC 12 would warn of every field left to its default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tolvar::test::spb {

namespace pb = tolvar::sparkplug;

// One metric as a node sends it. A name, an alias or both; the value by its
// data type: integers as their two's complement in int_value (up to 32 bits)
// or long_value (64 bits).
struct M {
    std::string name;
    std::optional<std::uint64_t> alias;
    std::uint32_t type = pb::Double;
    std::variant<std::monostate, double, std::int64_t, bool, std::string> value;
    bool isNull = false;
    std::optional<std::int32_t> quality;  // a "Quality" property (Int32)
    std::string units;                    // an "engUnit" property
    bool historical = false;
    std::optional<double> engLow{}, engHigh{};  // "engLow" and "engHigh" properties (Double)
};

inline void fill(pb::Payload::Metric* m, const M& s) {
    if (!s.name.empty()) m->set_name(s.name);
    if (s.alias) m->set_alias(*s.alias);
    m->set_datatype(s.type);
    if (s.historical) m->set_is_historical(true);
    if (s.isNull) m->set_is_null(true);
    if (const auto* d = std::get_if<double>(&s.value)) {
        if (s.type == pb::Float) m->set_float_value(float(*d));
        else m->set_double_value(*d);
    } else if (const auto* i = std::get_if<std::int64_t>(&s.value)) {
        if (s.type == pb::Int64 || s.type == pb::UInt64 || s.type == pb::DateTime) m->set_long_value(std::uint64_t(*i));
        else m->set_int_value(std::uint32_t(std::int32_t(*i)));
    } else if (const auto* b = std::get_if<bool>(&s.value)) {
        m->set_boolean_value(*b);
    } else if (const auto* t = std::get_if<std::string>(&s.value)) {
        m->set_string_value(*t);
    }
    if (s.quality || !s.units.empty() || s.engLow || s.engHigh) {
        auto* props = m->mutable_properties();
        for (const auto& [key, v] : {std::pair{"engLow", s.engLow}, std::pair{"engHigh", s.engHigh}})
            if (v) {
                props->add_keys(key);
                auto* p = props->add_values();
                p->set_type(pb::Double);
                p->set_double_value(*v);
            }
        if (s.quality) {
            props->add_keys("Quality");
            auto* v = props->add_values();
            v->set_type(pb::Int32);
            v->set_int_value(std::uint32_t(*s.quality));
        }
        if (!s.units.empty()) {
            props->add_keys("engUnit");
            auto* v = props->add_values();
            v->set_type(pb::String);
            v->set_string_value(s.units);
        }
    }
}

// A payload with these metrics; seq and a bdSeq metric when given.
inline QByteArray payload(const std::vector<M>& metrics, std::optional<std::uint64_t> seq = std::nullopt,
                          std::optional<std::uint64_t> bdSeq = std::nullopt) {
    pb::Payload p;
    p.set_timestamp(1700000000000);
    if (bdSeq) fill(p.add_metrics(), {.name = "bdSeq", .type = pb::Int64, .value = std::int64_t(*bdSeq)});
    for (const M& m : metrics) fill(p.add_metrics(), m);
    if (seq) p.set_seq(*seq);
    const std::string s = p.SerializeAsString();
    return QByteArray(s.data(), qsizetype(s.size()));
}
inline QByteArray payload(std::initializer_list<M> metrics, std::optional<std::uint64_t> seq = std::nullopt,
                          std::optional<std::uint64_t> bdSeq = std::nullopt) {
    return payload(std::vector<M>(metrics), seq, bdSeq);
}

// A payload compressed as an edge node may send it: uuid SPBV1.0_COMPRESSED,
// the payload's bytes deflated into its body by zlib with these windowBits
// (15: a zlib stream, 31: gzip, -15: raw DEFLATE), and an "algorithm" metric
// when one is given.
inline QByteArray compressed(const QByteArray& inner, const char* algorithm, int windowBits) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string body(deflateBound(&z, uLong(inner.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(inner.data()));
    z.avail_in = uInt(inner.size());
    z.next_out = reinterpret_cast<Bytef*>(body.data());
    z.avail_out = uInt(body.size());
    deflate(&z, Z_FINISH);
    body.resize(z.total_out);
    deflateEnd(&z);
    pb::Payload p;
    p.set_timestamp(1700000000000);
    p.set_uuid("SPBV1.0_COMPRESSED");
    p.set_body(body);
    if (algorithm) fill(p.add_metrics(), {.name = "algorithm", .type = pb::String, .value = std::string(algorithm)});
    const std::string s = p.SerializeAsString();
    return QByteArray(s.data(), qsizetype(s.size()));
}

}  // namespace tolvar::test::spb
