/*
 * Runs a stack-built Qt colour dialog that opens on Color and overwrites Color only after the user
 * accepts, keeping just red, green and blue.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QColorDialog>

namespace tolvar {

bool TColorDialog::Execute() {
    QColorDialog dialog(QColor(GetRValue(Color), GetGValue(Color), GetBValue(Color)),
                        QApplication::activeWindow());
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return false;
    const QColor chosen = dialog.selectedColor();
    Color = RGB(chosen.red(), chosen.green(), chosen.blue());
    return true;
}

}  // namespace tolvar
