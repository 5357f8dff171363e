#pragma once
// The page the window edits: the file it belongs to, and whether its text has
// changed since it was loaded or saved.

#include <QString>

namespace wml::ui {

class Document {
public:
  // The page's file as an absolute path; empty while the page has none.
  const QString& currentFile() const { return currentFile_; }
  // Names the page's file, or none with an empty path. A relative path is taken
  // from the working folder now, so the page stays the same file wherever the open
  // dialog or a later save looks for it.
  void setCurrentFile(const QString& path);

  bool modified() const { return modified_; }
  void setModified(bool modified) { modified_ = modified; }

private:
  QString currentFile_;
  bool modified_ = false;
};

}  // namespace wml::ui
