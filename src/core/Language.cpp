// Reproduces: the program-wide choice of the language of the indicator's
// texts, with the texts themselves as the keys of the translation.
// Leaves out: plural forms and any language but English beside the original.
#include <tolvar/Language.h>

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QResource>
#include <QTranslator>

#include <cstdlib>

#include <tolvar/Types.h>

namespace tolvar {

namespace detail {
// The compiled catalogues, as Qt resource data built into the library.
extern const unsigned char kTranslationsResource[];
}  // namespace detail

namespace {

void RegisterTranslations() {
    static const bool registered = QResource::registerResource(detail::kTranslationsResource);
    (void)registered;
}

const char* const kEnglishCatalogue = ":/tolvar/translations/tolvar_en.qm";

struct Choice {
    bool set = false;
    QPointer<QTranslator> translator;  // owned by the application
};

Choice& TheChoice() {
    static Choice choice;
    return choice;
}

}  // namespace

bool setLanguage(Language lang) {
    Choice& c = TheChoice();
    c.set = true;
    if (c.translator) {
        QCoreApplication::removeTranslator(c.translator);
        delete c.translator;
    }
    if (lang == Language::Russian) return true;

    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    RegisterTranslations();
    auto* translator = new QTranslator(app);
    if (!translator->load(QString::fromLatin1(kEnglishCatalogue)) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    c.translator = translator;
    return true;
}

// English while its translator is installed (it goes with the application).
Language language() { return TheChoice().translator ? Language::English : Language::Russian; }

bool languageSet() { return TheChoice().set; }

Language localeLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        return QLocale(QString::fromLocal8Bit(value)).language() == QLocale::Russian ? Language::Russian
                                                                                     : Language::English;
    }
    return Language::English;
}

std::optional<Language> languageFromName(std::string_view name) {
    if (name == "en") return Language::English;
    if (name == "ru") return Language::Russian;
    return std::nullopt;
}

String translate(const char* context, const char* text) { return translate(context, text, nullptr); }

String translate(const char* context, const char* text, const char* disambiguation) {
    return QCoreApplication::translate(context, text, disambiguation).toStdString();
}

}  // namespace tolvar
