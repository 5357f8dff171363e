#include "wmlui/prompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <exception>
#include <new>
#include <string>

#include "wmlcore/ioerror.h"

namespace wml::ui {
namespace {

// A name filter as the dialog shows it, its patterns hidden: the description.
QString description(const QString& filter) { return filter.left(filter.lastIndexOf(QStringLiteral(" ("))); }

// A message box whose frame stands in the middle of the screen's free area. Its
// text is shown as it is: a message may begin with "<br>" or "<img>".
//
// Qt would place the box by a guess at the frame, 40 pixels high where it finds
// none, so it stood that far above the middle. Here it is placed with the frame of
// another of the program's windows, the likeliest one, and placed again with its
// own once the window manager has put that round it.
class CentredBox final : public QMessageBox {
public:
  CentredBox(Icon icon, const QString& caption, const QString& text, StandardButtons buttons = NoButton)
      : QMessageBox(icon, caption, text, buttons) {
    setTextFormat(Qt::PlainText);
  }

protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);  // gives the box its size
    centre(framesOfOthers());
  }

  bool event(QEvent* event) override {
    const bool handled = QMessageBox::event(event);
    const QEvent::Type type = event->type();
    if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::WindowActivate) placeInOwnFrame();
    return handled;
  }

private:
  QMargins framesOfOthers() const {
    QWidgetList windows = QApplication::topLevelWidgets();
    windows.prepend(QApplication::activeWindow());
    for (const QWidget* w : windows) {
      if (w == nullptr || w == this || !w->isVisible() || w->windowHandle() == nullptr) continue;
      const QMargins frame = w->windowHandle()->frameMargins();
      if (!frame.isNull()) return frame;
    }
    return {};
  }

  // Once the window manager has put the box into its frame, the box is placed
  // again if that frame is not the one it was placed with. A box the user drags
  // keeps its frame, and so its new place.
  void placeInOwnFrame() {
    if (!isVisible() || windowHandle() == nullptr) return;
    const QMargins frame = windowHandle()->frameMargins();
    // None yet, or an unfinished one while the window manager takes the box in.
    if (frame.isNull() || frame.left() < 0 || frame.top() < 0 || frame.right() < 0 || frame.bottom() < 0) return;
    if (frame != placedWith_) centre(frame);
  }

  void centre(QMargins frame) {
    placedWith_ = frame;
    const QScreen* shownOn = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (shownOn == nullptr) return;
    const QRect area = shownOn->availableGeometry();
    const QSize outer = size().grownBy(frame);
    // The box itself is placed, inside its frame: where a window manager puts the
    // frame of a window placed by its frame's corner varies.
    setGeometry(QRect(QPoint(area.x() + (area.width() - outer.width()) / 2 + frame.left(),
                             area.y() + (area.height() - outer.height()) / 2 + frame.top()),
                      size()));
  }

  QMargins placedWith_;
};

}  // namespace

QStringList nameFilters(QStringView filterList) {
  const QList<QStringView> parts = filterList.split(u'|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    filters << parts[i].toString() + QStringLiteral(" (") + parts[i + 1].toString() + u')';
  }
  return filters;
}

QString applicationTitle() {
  const QString file = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  const QString stem = file.left(file.indexOf(u'.'));
  return stem.left(1) + stem.mid(1).toLower();
}

DialogPrompter::DialogPrompter(QWidget* parent, FileDialogs kind) : parent_(parent), kind_(kind) {}

bool DialogPrompter::openFile(FileDialogState& dialog) { return showFileDialog(dialog, false); }

bool DialogPrompter::saveFile(FileDialogState& dialog) { return showFileDialog(dialog, true); }

bool DialogPrompter::showFileDialog(FileDialogState& dialog, bool save) {
  QFileDialog box(parent_);
  box.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // The open dialog accepts the name of a missing file; loading it then fails.
  box.setFileMode(QFileDialog::AnyFile);
  box.setOption(QFileDialog::DontConfirmOverwrite);
  box.setOption(QFileDialog::DontUseNativeDialog, kind_ == FileDialogs::Qt);
  // Each filter shows its description alone. A description may end in a
  // parenthesis of its own, "(wml)", which would otherwise be read as patterns.
  box.setOption(QFileDialog::HideNameFilterDetails);
  box.setNameFilters(dialog.nameFilters);
  if (dialog.filterIndex >= 0 && dialog.filterIndex < dialog.nameFilters.size()) {
    box.selectNameFilter(dialog.nameFilters[dialog.filterIndex]);
  }
  box.setDefaultSuffix(dialog.defaultSuffix);
  if (!dialog.fileName.isEmpty()) box.selectFile(dialog.fileName);
  if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return false;
  dialog.fileName = box.selectedFiles().constFirst();
  // The dialog names the chosen filter by its description or in full.
  const QString selected = box.selectedNameFilter();
  for (qsizetype i = 0; i < dialog.nameFilters.size(); ++i) {
    if (dialog.nameFilters[i] == selected || description(dialog.nameFilters[i]) == selected) {
      dialog.filterIndex = static_cast<int>(i);
      break;
    }
  }
  return true;
}

bool DialogPrompter::askYesNo(const QString& caption, const QString& text) { return ask(caption, text, true); }

bool DialogPrompter::askNoYes(const QString& caption, const QString& text) { return ask(caption, text, false); }

bool DialogPrompter::ask(const QString& caption, const QString& text, bool yesDefault) {
  CentredBox box(QMessageBox::Warning, caption, text);
  QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
  box.setDefaultButton(yesDefault ? yes : no);
  box.setEscapeButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

void DialogPrompter::showError(const QString& caption, const QString& message) {
  CentredBox box(QMessageBox::Critical, caption, message, QMessageBox::Ok);
  box.exec();
}

void DialogPrompter::showInformation(const QString& caption, const QString& text) {
  // A label breaks lines at LF; the text's CR LF is one break.
  CentredBox box(QMessageBox::NoIcon, caption, QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  // The box wraps a text wider than half the screen or 500 pixels; its label is
  // kept as wide as the longest line, so each line stays one.
  if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    label->ensurePolished();
    label->setWordWrap(false);
    label->setMinimumWidth(label->sizeHint().width());
  }
  box.exec();
}

void runHandler(Prompter& prompter, const std::function<void()>& handler) {
  std::string message;
  try {
    handler();
    return;
  } catch (const std::bad_alloc&) {
    message = "Out of memory";
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown error";
  }
  prompter.showError(applicationTitle(), QString::fromUtf8(error_box_text(message)));
}

}  // namespace wml::ui
