// A panel file's split section (split=level:N): one source, and an indicator
// for each value of a topic level among its channels, made as the first
// channel with it comes and named after it. The section's own indicator
// keeps the channels without that level and, once the panel holds
// kMaxPanelSections indicators, those of every value that comes after.
#pragma once

#include <QHash>
#include <QStringList>

#include <memory>
#include <vector>

#include "Source.h"
#include "ViewOptions.h"

namespace tolvar::view {

// The source of one indicator of a split section: what the section's source
// says, the readings cut down to the indicator's channels.
class PartSource : public Source {
public:
    explicit PartSource(QString name) : name_(std::move(name)) {}
    void start() override {}
    QString name() const override { return name_; }
    void pass(const Reading& r) { emit reading(r); }
    void passState(SourceState s, const QString& why) { emit stateChanged(s, why); }
    void passProblem(const QString& message) { emit problem(message); }
    void passProblems(int count, const QString& latest) { emit problems(count, latest); }

private:
    QString name_;
};

// The reading of the channels `channels` of r, in that order.
Reading partOf(const Reading& r, const std::vector<int>& channels);

struct SplitSection {
    std::unique_ptr<Source> source;
    IndicatorSettings settings;  // the section's: each indicator of it starts from them
    // Its indicators, the section's own first, each with the source's
    // channels it shows; and the indicator of each value of the level.
    std::vector<int> indicators;
    std::vector<std::vector<int>> channels;
    QHash<QString, std::size_t> partOf;  // a value: its entry in indicators
    QStringList names;                   // the source's channels the routes are for
    bool fullSaid = false;               // the panel is full, and a line said so
};

}  // namespace tolvar::view
