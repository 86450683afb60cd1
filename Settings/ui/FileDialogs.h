#pragma once

class QApplication;
class QFileDialog;

namespace kelvane::ui {

// The file dialog's list shows its size, type and date columns whole: the name
// column takes the width left, the others their contents' width.
void fitFileDialogColumns(QFileDialog& dialog);
// Every file dialog of the application (the static ones too) does so as it is shown.
void installFileDialogLayout(QApplication& app);

} // namespace kelvane::ui
