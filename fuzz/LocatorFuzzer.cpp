// Source locators, as SOURCE on the command line or source= in a panel file:
// the first line of the input is the locator, the second a channel list.
// Nothing is opened or connected (only start() does that). Checks that a
// source comes with a name and a refusal with a reason.
#include <cstdint>

#include "SourceFactory.h"
#include "ViewFuzzSupport.h"

using namespace tolvar::view;
using namespace tolvar::view::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MakeApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype newline = input.indexOf(QLatin1Char('\n'));
    const QString locator = newline < 0 ? input : input.first(newline);
    SourceOptions options;
    options.baseDir = QStringLiteral("/panels");
    if (newline >= 0)
        for (const QString& c : input.sliced(newline + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
            options.channels << c.trimmed();

    QString error;
    const auto source = makeSource(locator, options, &error);
    if (source) {
        if (source->name().isEmpty() && !locator.isEmpty()) Broken("a source without a name", locator);
    } else if (error.isEmpty()) {
        Broken("a locator refused without a reason", locator);
    }
    return 0;
}
