// What the pipe and file sources share: bytes in, groups of values out.
#pragma once

#include "LineParser.h"
#include "Source.h"

namespace tolvar::view {

class LineSource : public Source {
    Q_OBJECT
public:
    explicit LineSource(QString name, QObject* parent = nullptr);
    QString name() const override { return name_; }
    SourceState state() const { return state_; }

protected:
    // Cuts the bytes into lines and delivers every complete one.
    void consume(QByteArrayView bytes);
    // The stream is over: a last line without a newline still counts.
    void consumeEnd();
    // Starts the next line afresh (the bytes before were from a file that is gone).
    void restartLine() { splitter_.reset(); }
    void setState(SourceState s, const QString& why = {});

private:
    void deliver(QByteArrayView line);

    QString name_;
    LineSplitter splitter_;
    GroupDecoder decoder_;
    SourceState state_ = SourceState::Waiting;
    QString why_;
};

}  // namespace tolvar::view
