// The indicator's texts in the language the program sets: Russian as written,
// or English from the translation carried by the library. The texts are
// looked up when they are drawn, so each check reads them back from the
// picture, the labels, the menu and the screen-reader description. Then who
// chooses: the widget takes the user's locale when the program set nothing,
// tolvar-render keeps the texts as written unless asked.
#include <QAccessible>
#include <QImage>
#include <QMenu>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>

#include <tolvar/Language.h>
#include <tolvar/SysUtils.h>
#include <tolvar/TolvarWidget.h>
#include "TestSupport.h"

namespace tolvar {

namespace {

using namespace test;

struct LanguageCase {
    const char* name;
    Language language;
    const char* menu[3];  // the mode menu, in its order
    const char* status[3];  // off, threshold, tolerance
    const char* caption;  // shown from the first redraw when the host names no group
    const char* count[3];  // legend rows (normal, warning, alarm), before the count
    const char* selected;  // readout of the clicked bar, before its index
    const char* value;  // readout, before the value
    const char* described;  // what a screen reader hears of the counts
};

const LanguageCase kLanguages[] = {
    {"Russian",
     Language::Russian,
     {"Отключить контроль", "Пороговый контроль", "Допусковый контроль"},
     {"Контроль значений на индикаторах ОТКЛЮЧЕН", "ПОРОГОВЫЙ контроль значений на индикаторах",
      "ДОПУСКОВЫЙ контроль значений на индикаторах"},
     " Наименование группы индикаторов ",
     {"Число индикаторов : ", "Число индикаторов : ", "Число индикаторов : "},
     "Выбран индикатор : ",
     "Текущее значение : ",
     ". Норма: 1, предупреждение: 1, авария: 1. Выбран индикатор 2: -195 V."},
    {"English",
     Language::English,
     {"Control off", "Threshold control", "Tolerance control"},
     {"Control of the bar values is OFF", "THRESHOLD control of the bar values", "TOLERANCE control of the bar values"},
     " Name of the indicator group ",
     {"Normal : ", "Warning : ", "Alarm : "},
     "Selected bar : ",
     "Current value : ",
     ". Normal: 1, warning: 1, alarm: 1. Selected bar 2: -195 V."},
};

class Texts : public ::testing::TestWithParam<LanguageCase> {
protected:
    void SetUp() override { ASSERT_TRUE(setLanguage(GetParam().language)); }
    // Back to the texts as written for the checks that run after.
    void TearDown() override { setLanguage(Language::Russian); }
};

TEST_P(Texts, LabelsMenuPictureAndDescription) {
    const LanguageCase& c = GetParam();
    EXPECT_EQ(language(), c.language);
    // Created after the language is set: the menu and the status line take
    // their texts when they are made.
    PanelIndicator ind;
    TPopupMenu* menu = ind.probe.Menu();
    ASSERT_EQ(menu->Count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(menu->Items(i)->Caption(), c.menu[i]);
    EXPECT_EQ(ind.probe.StatusLabel()->Caption(), c.status[0]);
    ind.PickMode(kTagLimit);
    EXPECT_EQ(ind.probe.StatusLabel()->Caption(), c.status[2]);

    // Full scale 200, limits 170 and 190: under threshold control 100, 180
    // and -195 are one normal, one warning and one alarm bar, in legend rows
    // 0, 1 and 2 at (56, 6 + 16 row).
    ind.t->SetFullScale(200);
    ind.t->SetLowerLimit(170);
    ind.t->SetUpperLimit(190);
    ind.t->FUnits = "V";
    ind.PickMode(kTagDam);
    EXPECT_EQ(ind.probe.StatusLabel()->Caption(), c.status[1]);
    ind.Show({100, 180, -195});
    EXPECT_EQ(ind.probe.CaptionLabel()->Caption(), c.caption);
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(TextAt(ind.Buffer(), 56, 6 + 16 * row, String(c.count[row]) + "1", clWhite)) << "row " << row;
    ind.ClickImage(BarLeft(2), 200);
    EXPECT_TRUE(TextAt(ind.Buffer(), 256, 6, String(c.selected) + "2", clWhite));
    EXPECT_TRUE(TextAt(ind.Buffer(), 256, 22, String(c.value) + "-195 V", clWhite));

    QAccessibleInterface* image = QAccessible::queryAccessibleInterface(ind.probe.Image()->Widget());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->text(QAccessible::Description), QString::fromUtf8(c.status[1]) + QString::fromUtf8(c.described));
}


TEST_P(Texts, WidgetStatusCaptionAndMenu) {
    const LanguageCase& c = GetParam();
    TolvarWidget w;
    w.resize(600, 400);
    EXPECT_EQ(w.statusText(), QString::fromUtf8(c.status[0]));
    // Control stays off while the upper limit is zero.
    w.setFullScale(200);
    w.setUpperLimit(190);
    w.setMode(TolvarWidget::Mode::Tolerance);
    EXPECT_EQ(w.statusText(), QString::fromUtf8(c.status[2]));
    w.setMode(TolvarWidget::Mode::Threshold);
    EXPECT_EQ(w.statusText(), QString::fromUtf8(c.status[1]));
    EXPECT_EQ(w.groupName(), QString::fromUtf8(c.caption));
    EXPECT_TRUE(w.accessibleDescription().startsWith(QString::fromUtf8(c.status[1]) + QStringLiteral(". ")));

    // The face of a 600 x 400 widget, black text on the window colour: the
    // caption at (2, 3), the status line at (2, 400 - 18).
    TBitmap face;
    ASSERT_TRUE(CopyPicture(w.render(w.size()), face));
    EXPECT_TRUE(TextAt(*face.Canvas(), 2, 3, c.caption, clBlack));
    EXPECT_TRUE(TextAt(*face.Canvas(), 2, 382, c.status[1], clBlack));

    // The mode menu, in its order.
    QMenu* menu = OpenContextMenu(w, QPoint(100, 100));
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(items[i]->text(), QString::fromUtf8(c.menu[i]));
    menu->close();
}

INSTANTIATE_TEST_SUITE_P(Language, Texts, ::testing::ValuesIn(kLanguages), ByName());

// ---- Who chooses -------------------------------------------------------------

const char* const kRussianOff = "Контроль значений на индикаторах ОТКЛЮЧЕН";
const char* const kEnglishOff = "Control of the bar values is OFF";

// Runs a program under the given locale variables (an empty value: unset)
// and gives its standard output, or "" after a failure reported.
QString RunUnderLocale(const char* program, const QStringList& args, const QString& lcAll, const QString& lcMessages,
            const QString& lang, int* exitCode = nullptr) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const std::pair<const char*, QString> vars[] = {{"LC_ALL", lcAll}, {"LC_MESSAGES", lcMessages}, {"LANG", lang}};
    for (const auto& [name, value] : vars) {
        env.remove(name);
        if (!value.isEmpty()) env.insert(name, value);
    }
    env.remove("LANGUAGE");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(30000)) {
        ADD_FAILURE() << program << " did not finish";
        return {};
    }
    if (exitCode) *exitCode = p.exitCode();
    else if (p.exitCode() != 0)
        ADD_FAILURE() << program << " exited " << p.exitCode() << ": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

struct ChoiceCase {
    const char* name;
    const char *lcAll, *lcMessages, *lang;
    const char* set;  // what the program sets before the widget exists ("": nothing)
    const char* status;
};

class WidgetChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(WidgetChoice, LocaleUnlessTheProgramSetALanguage) {
    const ChoiceCase& c = GetParam();
    const QStringList args = *c.set ? QStringList{c.set} : QStringList{};
    EXPECT_EQ(RunUnderLocale(TOLVAR_LANGUAGE_CHECK_PATH, args, c.lcAll, c.lcMessages, c.lang), QString::fromUtf8(c.status));
}

const ChoiceCase kChoices[] = {
    {"EnglishLang", "", "", "en_US.UTF-8", "", kEnglishOff},
    {"BritishLang", "", "", "en_GB", "", kEnglishOff},
    {"RussianLang", "", "", "ru_RU.UTF-8", "", kRussianOff},
    {"BareRussianLang", "", "", "ru", "", kRussianOff},
    {"GermanLang", "", "", "de_DE.UTF-8", "", kEnglishOff},
    {"CUtf8Lang", "", "", "C.UTF-8", "", kEnglishOff},
    {"CLang", "", "", "C", "", kEnglishOff},
    {"PosixLang", "", "", "POSIX", "", kEnglishOff},
    {"NoLocaleAtAll", "", "", "", "", kEnglishOff},
    {"MessagesBeforeLang", "", "ru_RU.UTF-8", "C.UTF-8", "", kRussianOff},
    {"AllBeforeMessages", "C.UTF-8", "ru_RU.UTF-8", "ru_RU.UTF-8", "", kEnglishOff},
    {"ProgramSetRussian", "", "", "en_US.UTF-8", "ru", kRussianOff},
    {"ProgramSetEnglish", "", "", "ru_RU.UTF-8", "en", kEnglishOff},
};
INSTANTIATE_TEST_SUITE_P(Language, WidgetChoice, ::testing::ValuesIn(kChoices), ByName());

// tolvar-render draws Russian under a Russian locale and English under any
// other; --language decides over the locale.
TEST(RenderLanguage, LocaleUnlessAsked) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto status = [&](const char* lang, QStringList extra) {
        const QString out = RunUnderLocale(TOLVAR_RENDER_PATH, QStringList{"--values", "1", "-o", dir.filePath("p.png")} + extra,
                                "", "", lang);
        return QJsonDocument::fromJson(out.toUtf8()).object().value("status").toString();
    };
    EXPECT_EQ(status("C.UTF-8", {}), QString::fromUtf8(kEnglishOff));
    EXPECT_EQ(status("", {}), QString::fromUtf8(kEnglishOff));
    EXPECT_EQ(status("POSIX", {}), QString::fromUtf8(kEnglishOff));
    EXPECT_EQ(status("ru_RU.UTF-8", {}), QString::fromUtf8(kRussianOff));
    EXPECT_EQ(status("C.UTF-8", {"--language", "ru"}), QString::fromUtf8(kRussianOff));
    EXPECT_EQ(status("ru_RU.UTF-8", {"--language", "en"}), QString::fromUtf8(kEnglishOff));

    // The picture's legend under threshold control, full scale 200 and limits
    // 170 and 190: one normal, one warning and one alarm bar in rows 0, 1 and
    // 2, their texts at (56, 6 + 16 row).
    struct PictureCase {
        const char* lang;
        const char* rows[3];
    };
    const PictureCase pictures[] = {
        {"C.UTF-8", {"Normal : 1", "Warning : 1", "Alarm : 1"}},
        {"ru_RU.UTF-8", {"Число индикаторов : 1", "Число индикаторов : 1", "Число индикаторов : 1"}},
    };
    for (const PictureCase& p : pictures) {
        const QString png = dir.filePath("legend.png");
        RunUnderLocale(TOLVAR_RENDER_PATH,
                       {"--mode", "threshold", "--full-scale", "200", "--lower", "170", "--upper", "190", "--values",
                        "100,180,195", "-o", png},
                       "", "", p.lang);
        QImage image(png);
        ASSERT_FALSE(image.isNull()) << p.lang;
        TBitmap picture;
        ASSERT_TRUE(CopyPicture(image, picture));
        for (int row = 0; row < 3; ++row)
            EXPECT_TRUE(TextAt(*picture.Canvas(), 56, 6 + 16 * row, p.rows[row], clWhite)) << p.lang << " row " << row;
    }

    int code = 0;
    RunUnderLocale(TOLVAR_RENDER_PATH, {"--language", "de", "-o", dir.filePath("p.png")}, "", "", "", &code);
    EXPECT_EQ(code, 2);
}

}  // namespace

}  // namespace tolvar
