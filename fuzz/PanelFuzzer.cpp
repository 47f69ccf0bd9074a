// Panel files: any bytes as a file's contents. Checks that a refusal is one
// line, and that an accepted panel holds 1 to 256 indicators, each with a
// source, under distinct names.
#include <QSet>

#include <cstdint>

#include "PanelFile.h"
#include "ViewFuzzSupport.h"

using namespace tolvar::view;
using namespace tolvar::view::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
    ViewOptions view;
    QString error;
    if (!parsePanelFile(text, QStringLiteral("/panels/fuzz.ini"), IndicatorSettings(), &view, &error)) {
        RequireOneLine("panel refused", error);
        return 0;
    }
    if (view.indicators.empty() || view.indicators.size() > std::size_t(kMaxPanelSections))
        Broken("a panel of", QString::number(view.indicators.size()));
    QSet<QString> names;
    for (const IndicatorSettings& s : view.indicators) {
        if (s.source.isEmpty()) Broken("an indicator without a source", s.title);
        if (names.contains(s.title)) Broken("a section twice", s.title);
        names.insert(s.title);
        if (s.sourceOptions.baseDir != QLatin1String("/panels")) Broken("relative paths from", s.sourceOptions.baseDir);
    }
    if (view.title.isEmpty()) Broken("a panel without a title");
    return 0;
}
