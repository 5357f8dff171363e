#include "wmlui/document.h"

#include <QDir>
#include <QStringList>

namespace wml::ui {
namespace {

// `path` from the working folder, as the same file is found from any other. The
// folder is only put in front: "a/../b" may not be "b" where "a" is a link, so
// only the "." steps and doubled slashes go.
QString absolutePath(const QString& path) {
  if (path.isEmpty() || QDir::isAbsolutePath(path)) return path;
  const QString folder = QDir::currentPath();
  if (folder.isEmpty()) return path;
  QStringList steps = path.split(u'/', Qt::SkipEmptyParts);
  steps.removeAll(QStringLiteral("."));
  if (path.endsWith(u'/')) steps << QString();
  return folder + (folder.endsWith(u'/') ? QString() : QStringLiteral("/")) + steps.join(u'/');
}

}  // namespace

void Document::setCurrentFile(const QString& path) { currentFile_ = absolutePath(path); }

}  // namespace wml::ui
