/*
 * Turns the panel model's current state into one page of Prometheus text. A call registers the
 * metric families in a registry of its own, fills them in one pass over the indicators and
 * serializes the result. Nothing outlives the call: running totals are kept by the model, not
 * here.
 */
#include "MetricsPage.h"

#include "PanelModel.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <string>

namespace tolvar::view {
namespace {

// The registry owns the family, so the returned reference is good only while r lives.
prometheus::Family<prometheus::Gauge>& gauge(prometheus::Registry& r, const char* name, const char* help) {
    return prometheus::BuildGauge().Name(name).Help(help).Register(r);
}

prometheus::Family<prometheus::Counter>& counter(prometheus::Registry& r, const char* name, const char* help) {
    return prometheus::BuildCounter().Name(name).Help(help).Register(r);
}

}  // namespace

QByteArray metricsPage(const PanelModel& model) {
    using prometheus::Labels;
    prometheus::Registry registry;
    auto& receiving = gauge(registry, "tolvar_view_source_receiving",
                          "1 while the indicator's source delivers and its data is not stale, else 0");
    auto& age = gauge(registry, "tolvar_view_source_last_reading_age_seconds",
                          "Seconds since the source's last reading");
    auto& readings = counter(registry, "tolvar_view_source_readings_total",
                          "Readings the source handed over");
    auto& channels = gauge(registry, "tolvar_view_channels",
                          "The channels of the indicator's last picture by class: normal, warning, alarm, no_data");
    auto& unacknowledged = gauge(registry, "tolvar_view_unacknowledged_alarms",
                          "The indicator's alarms nobody has acknowledged yet");
    auto& redraws = counter(registry, "tolvar_view_redraws_total",
                          "Pictures of the indicator drawn");
    const qint64 now = nowMs();
    for (int i = 0; i < model.size(); ++i) {
        const IndicatorModel& ind = model.indicator(i);
        const SourceStatus& status = ind.sourceStatus();
        // The index keeps two indicators with the same title and source apart; with equal labels
        // they would share one series.
        const Labels labels{{"indicator", std::to_string(i)},
                            {"title", ind.title().toStdString()},
                            {"source", status.name.toStdString()}};
        // Values from before the start (a file's last line) have a time below 0: heard all the same.
        const bool heard = status.lastUpdateWall.isValid();
        const qint64 sinceMs = now - status.lastUpdate;
        // With now 5000 and lastUpdate -2000 the age is 7000 ms; an age of exactly staleMs()
        // already gives 0.
        receiving.Add(labels).Set(status.state == SourceState::Receiving && heard && sinceMs < model.staleMs() ? 1 : 0);
        // Add alone creates the series, so it stays behind the check.
        if (heard) age.Add(labels).Set(double(sinceMs) / 1000.0);
        // The counter starts at 0 in this call's registry, so adding the model's whole total once
        // yields that total; a registry kept between calls would count it again.
        readings.Add(labels).Increment(double(ind.readings()));
        const Counts& c = ind.lastCounts();
        for (const auto& [name, count] : {std::pair<const char*, int>{"normal", c.normal},
                                          {"warning", c.warning},
                                          {"alarm", c.alarm},
                                          {"no_data", c.noData}}) {
            // A fresh copy for each class: emplace leaves an existing key alone, so a shared map
            // would stay at "normal".
            Labels withClass = labels;
            withClass.emplace("class", name);
            channels.Add(withClass).Set(count);
        }
        unacknowledged.Add(labels).Set(c.unacknowledged);
        redraws.Add(labels).Increment(double(ind.redraws()));
    }
    const std::string page = prometheus::TextSerializer().Serialize(registry.Collect());
    // Copies the bytes, since page ends with this call.
    return QByteArray(page.data(), qsizetype(page.size()));
}

}  // namespace tolvar::view
