#include "ProgramSupport.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

#include <algorithm>

namespace tolvar {

QString WritePng(const QImage& image, const QString& path) {
    // Encoded in memory first: a file that fails part-way then fails our
    // write, said once, rather than the encoder's inside it.
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(image)) return writer.errorString();
    }
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly)) return out.errorString();
        if (out.write(png) != png.size() || !out.flush() || out.error() != QFileDevice::NoError) return out.errorString();
        out.close();
        return out.error() != QFileDevice::NoError ? out.errorString() : QString();
    }
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return out.errorString();
    // The writes are buffered: a full disk may show only when the buffer is
    // flushed, and commit() alone does not see that.
    if (out.write(png) != png.size() || !out.flush() || out.error() != QFileDevice::NoError) {
        const QString why = out.errorString();
        out.cancelWriting();
        return why;
    }
    if (!out.commit()) return out.errorString();
    return QString();
}

std::optional<std::pair<std::string, std::string>> SplitLongOption(std::string_view arg) {
    if (arg.size() < 3 || arg.substr(0, 2) != "--") return std::nullopt;
    const auto eq = arg.find('=');
    if (eq == std::string_view::npos || eq == 2) return std::nullopt;
    return std::pair(std::string(arg.substr(0, eq)), std::string(arg.substr(eq + 1)));
}

std::vector<std::string> SplitLongOptions(int argc, char** argv, const std::vector<std::string_view>& takingValue) {
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (i == 0) {
            out.emplace_back(a);
        } else if (auto split = SplitLongOption(a)) {
            out.push_back(std::move(split->first));
            out.push_back(std::move(split->second));
        } else {
            out.emplace_back(a);
            if (std::find(takingValue.begin(), takingValue.end(), a) != takingValue.end() && i + 1 < argc)
                out.emplace_back(argv[++i]);
        }
    }
    return out;
}

namespace {

QtMessageHandler g_previous = nullptr;

// Qt's notes about its platform: they concern whoever sets up the machine,
// not the user of the program, who can do nothing about them.
bool PlatformNote(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg || type == QtCriticalMsg) return false;
    const QLatin1StringView category(context.category ? context.category : "default");
    if (category.startsWith(QLatin1String("qt."))) return true;
    return message.startsWith(QLatin1String("QStandardPaths: ")) ||
           message.startsWith(QLatin1String("This plugin does not support "));
}

void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (PlatformNote(type, context, message)) return;
    if (g_previous) g_previous(type, context, message);
}

}  // namespace

void QuietQtPlatformNotes() {
    const QtMessageHandler previous = qInstallMessageHandler(FilterQtMessages);
    if (previous != FilterQtMessages) g_previous = previous;
}

}  // namespace tolvar
