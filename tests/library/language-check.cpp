// tolvar-language-check: a TolvarWidget in a program that leaves the language
// to it, or sets it first when given "en" or "ru". Prints the widget's status
// line and exits 0; exits 2 for any other argument.
#include <QApplication>

#include <cstdio>

#include <tolvar/Language.h>
#include <tolvar/TolvarWidget.h>

int main(int argc, char** argv) {
    using namespace tolvar;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1) {
        const auto chosen = languageFromName(argv[1]);
        if (!chosen) return 2;
        setLanguage(*chosen);
    }
    TolvarWidget widget;
    std::printf("%s\n", widget.statusText().toUtf8().constData());
    return 0;
}
