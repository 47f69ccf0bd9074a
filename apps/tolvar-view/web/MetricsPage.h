// The view's own state for Prometheus: the page /metrics of the web view
// serves, in Prometheus' text format (written by prometheus-cpp's
// serializer), made afresh from the model at each scrape.
//
// Each indicator is one source: its series carry the labels indicator (its
// place in the panel, from 0), title and source (as the user wrote it,
// without secrets).
//   tolvar_view_source_receiving                  1 while a source delivers and its data is not stale, else 0
//   tolvar_view_source_last_reading_age_seconds   since its last reading (absent before the first)
//   tolvar_view_source_readings_total             readings handed over
//   tolvar_view_channels{class=...}               the last picture's channels by class: normal, warning, alarm, no_data
//   tolvar_view_unacknowledged_alarms             alarms nobody has acknowledged yet
//   tolvar_view_redraws_total                     pictures drawn (rate() of it is the redraw rate)
#pragma once

#include <QByteArray>

namespace tolvar::view {

class PanelModel;

// The page, as the model stands now.
QByteArray metricsPage(const PanelModel& model);

// Its content type.
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace tolvar::view
