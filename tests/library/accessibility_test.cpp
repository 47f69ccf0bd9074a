// What a screen reader learns about an indicator through Qt's accessibility
// interface: the picture is named after the group and described by the
// control mode, the three counts and the selected bar, and both stay current.
#include <QAccessible>
#include <QTest>

#include <tolvar/SysUtils.h>
#include "TestSupport.h"

namespace tolvar {

namespace {

using namespace test;

class Accessibility : public ::testing::Test, public PanelIndicator {
protected:
    QString Text(QAccessible::Text which) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(probe.Image()->Widget());
        if (!iface) {
            ADD_FAILURE() << "the image has no accessible interface";
            return {};
        }
        return iface->text(which);
    }
    QString Name() { return Text(QAccessible::Name); }
    QString Description() { return Text(QAccessible::Description); }

    // Full scale 200, limits 170 and 190: under threshold control 100, 180
    // and -195 are one normal, one warning and one alarm bar.
    void ShowThreeZones() {
        t->SetFullScale(200);
        t->SetLowerLimit(170);
        t->SetUpperLimit(190);
        t->FUnits = "V";
        PickMode(kTagDam);
        Show({100, 180, -195});
    }
};

TEST_F(Accessibility, NameIsTheGroupNameWithoutItsPadding) {
    EXPECT_EQ(Name(), QString("Наименование группы индикаторов"));
    t->SetGroupName("Мощность фидеров");
    EXPECT_EQ(Name(), QString("Мощность фидеров"));
}

TEST_F(Accessibility, DescriptionReadsModeCountsAndSelection) {
    EXPECT_EQ(Description(),
              QString::fromStdString(kOffText) + QString(". Норма: 0, предупреждение: 0, авария: 0. "
                      "Индикатор не выбран."));
    ShowThreeZones();
    EXPECT_EQ(Description(),
              QString::fromStdString(kDamText) + QString(". Норма: 1, предупреждение: 1, авария: 1. "
                      "Индикатор не выбран."));
    ClickImage(104, 100);  // bar 2
    EXPECT_EQ(Description(),
              QString::fromStdString(kDamText) + QString(". Норма: 1, предупреждение: 1, авария: 1. "
                      "Выбран индикатор 2: -195 V."));
    PickMode(kTagLimit);
    EXPECT_EQ(Description(),
              QString::fromStdString(kLimitText) + QString(". Норма: 1, предупреждение: 0, авария: 2. "
                      "Выбран индикатор 2: -195 V."));
}

TEST_F(Accessibility, FollowsTheDisplayAsItChanges) {
    ShowThreeZones();
    ClickImage(104, 100);
    // A shorter array hides the selection in the picture, so it is not read.
    Show({50});
    EXPECT_TRUE(Description().endsWith("Индикатор не выбран.")) << Description().toStdString();
    // Clear empties the counts.
    t->Clear();
    EXPECT_TRUE(Description().contains("Норма: 0, предупреждение: 0, авария: 0.")) << Description().toStdString();
    // A mode picked while there is nothing to redraw is read out at once.
    t->Release();
    t = TTolvar::CreateOnPanel(&panel);
    probe = TTolvarProbe(t);
    PickMode(kTagLimit);
    EXPECT_TRUE(Description().startsWith(QString::fromStdString(kLimitText))) << Description().toStdString();
}

TEST_F(Accessibility, ValueUsesTheDecimalSeparatorAndUnits) {
    SetDecimalSeparator(',');
    t->FUnits = "кВт";
    t->SetFullScale(200);
    Show({-150.5});
    ClickImage(72, 100);
    const QString description = Description();
    SetDecimalSeparator('.');
    EXPECT_TRUE(description.endsWith("Выбран индикатор 0: -150,5 кВт.")) << description.toStdString();

    t->FUnits.clear();
    Show({7});
    EXPECT_TRUE(Description().endsWith("Выбран индикатор 0: 7.")) << Description().toStdString();
}

}  // namespace

}  // namespace tolvar
