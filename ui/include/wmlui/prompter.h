#pragma once
// The dialogs and message boxes of the window, behind one seam so a test can
// answer them. The file dialogs' lasting settings live outside the dialogs.

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace wml::ui {

// What a file dialog keeps from one showing to the next.
struct FileDialogState {
  QString fileName;
  QStringList nameFilters;
  int filterIndex = 0;  // the filter last confirmed
  QString defaultSuffix;
};

// "Description|pattern|Description|pattern..." as Qt name filters.
QStringList nameFilters(QStringView filterList);

// The executable's file name up to its first ".", every letter after the first in
// lower case: the caption of the error and information boxes.
QString applicationTitle();

class Prompter {
public:
  Prompter() = default;
  Prompter(const Prompter&) = delete;
  Prompter& operator=(const Prompter&) = delete;
  virtual ~Prompter() = default;

  // Shows a file dialog started from `dialog`; when the user confirms, its file
  // name and filter are kept there. Returns whether the user confirmed.
  virtual bool openFile(FileDialogState& dialog) = 0;
  virtual bool saveFile(FileDialogState& dialog) = 0;

  // A warning with Yes (the default) and No (also Esc); true for Yes.
  virtual bool askYesNo(const QString& caption, const QString& text) = 0;
  // The same with No the default, where Yes would lose something.
  virtual bool askNoYes(const QString& caption, const QString& text) = 0;

  // The error box: critical icon, one OK button.
  virtual void showError(const QString& caption, const QString& message) = 0;

  // A box without icon and one OK button that Enter and Esc press.
  virtual void showInformation(const QString& caption, const QString& text) = 0;
};

// The real dialogs and boxes, modal. Native file dialogs only when asked for.
class DialogPrompter final : public Prompter {
public:
  enum class FileDialogs { Native, Qt };
  explicit DialogPrompter(QWidget* parent, FileDialogs kind = FileDialogs::Native);

  bool openFile(FileDialogState& dialog) override;
  bool saveFile(FileDialogState& dialog) override;
  bool askYesNo(const QString& caption, const QString& text) override;
  bool askNoYes(const QString& caption, const QString& text) override;
  void showError(const QString& caption, const QString& message) override;
  void showInformation(const QString& caption, const QString& text) override;

private:
  bool showFileDialog(FileDialogState& dialog, bool save);
  bool ask(const QString& caption, const QString& text, bool yesDefault);

  QWidget* parent_;
  FileDialogs kind_;
};

// Runs an event handler. An error that ends it is shown in the error box, with the
// application title as caption; nothing escapes.
void runHandler(Prompter& prompter, const std::function<void()>& handler);

}  // namespace wml::ui
