// The language of the indicator's texts: the legend, the readout of the
// selected bar, the status line, the mode menu, the default caption and what
// a screen reader is told.
//
// The texts are written in Russian and an indicator shows them as written
// until a program sets another language. English comes from a Qt Linguist
// translation built into the library (translations/tolvar_en.ts; the
// compiled tolvar_en.qm is also installed under share/tolvar1/translations).
// The language is the program's, not one indicator's: set it once, after the
// QApplication exists and before the indicators are created, because the
// menu and the status line take their texts when they are made.
//
// TolvarWidget sets the language of the user's locale when it is created and
// the program has set none; the port's TTolvar never chooses by itself.
// A host may also install a QTranslator of its own for the context
// "tolvar::TTolvar" to give the texts in another language.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tolvar/Export.h>

// Marks an indicator text for lupdate, which reads it as QT_TRANSLATE_NOOP;
// the text stays as written and is translated where it is used.
#define TOLVAR_TRANSLATE_NOOP(context, text) text

namespace tolvar {

enum class Language { Russian, English };

// The translation context of every indicator text.
inline constexpr const char* kTextContext = "tolvar::TTolvar";

// Installs the English translation on the application, or removes it for
// Russian. False when English was asked with no QCoreApplication yet (the
// texts then stay Russian).
TOLVAR_EXPORT bool setLanguage(Language language);
// The language set last; Russian until one is set.
TOLVAR_EXPORT Language language();
// Whether the program has set a language (setLanguage was called).
TOLVAR_EXPORT bool languageSet();
// The language the user's messages locale asks for: the first of LC_ALL,
// LC_MESSAGES and LANG that is set decides; English for an English locale
// (en, en_GB.UTF-8, ...), Russian for any other or none.
TOLVAR_EXPORT Language localeLanguage();
// "en" or "ru", as the programs' --language takes them; nothing otherwise.
TOLVAR_EXPORT std::optional<Language> languageFromName(std::string_view name);

// An indicator text in the language set (through QCoreApplication::translate,
// so a host's own translator counts too), as UTF-8 (the port's String). The
// drawing code asks here for every text it shows.
TOLVAR_EXPORT std::string translate(const char* context, const char* text);

}  // namespace tolvar
