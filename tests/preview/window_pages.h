#pragma once
// What the preview window's tests share: a deck of given cards, a line of the screen
// the window shows, and a page file of the test's own that it saves.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include "wmlcore/pagefile.h"
#include "wmlpreview/layout.h"
#include "wmlpreview/previewwindow.h"

namespace windowtest {

// A WML 1.1 deck of `cards`.
inline QByteArray deck(const QByteArray& cards) {
  return "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
         "<wml>" +
         cards + "</wml>\n";
}

// Line `line` of the screen the window shows, as --dump writes it.
inline QString screenLine(const wml::preview::PreviewWindow& w, int line) {
  return QString::fromStdString(wml::preview::dump(wml::preview::layout(w.agent()))).section('\n', line, line);
}

// The page file a test shows, in a folder of its own.
struct PageFolder {
  QTemporaryDir dir;
  QString page() const { return dir.filePath(QStringLiteral("a.wml")); }
  void save(const QByteArray& bytes) const { wml::write_page(page().toStdString(), bytes.toStdString()); }
};

}  // namespace windowtest
