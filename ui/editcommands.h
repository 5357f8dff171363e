#pragma once
// The standard edit commands EditCut1, EditCopy1, EditPaste1, EditDelete1 and
// EditUndo1 over the editor. They act on it only while it holds the focus of its
// window and compute their own enabled state on every refresh: cut, copy and
// delete need a selection, paste text on the clipboard, undo something to undo.

class ImageList;
class QPlainTextEdit;

namespace wml::ui {

class CommandList;

void addStandardEditCommands(CommandList& act, QPlainTextEdit& source, const ImageList& images);

}  // namespace wml::ui
