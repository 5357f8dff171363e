#pragma once

#include <QIcon>
#include <QString>

#include <array>

// The images of the command list, the main menu and the toolbars, by index.
// Each one is an SVG compiled into the program, drawn afresh at the size and
// pixel density it is shown at; a disabled button shows it clearly greyed.
class ImageList {
public:
    static constexpr int kCount = 26;

    ImageList();

    int count() const { return kCount; }
    // A null icon for an index outside 0 .. kCount - 1 (a command without an image).
    QIcon icon(int index) const;
    // The resource an image is drawn from, such as ":/images/00-newfile.svg".
    static QString resourcePath(int index);

private:
    std::array<QIcon, kCount> icons_;
};
