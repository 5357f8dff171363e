#pragma once
// What the two window programs share in reading their command lines with Qt's
// parser, before any application is made.

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include "wmli18n/messages.h"

namespace wml::app {

// The arguments as the program was given them, each in the locale's encoding.
inline QStringList arguments_of(int argc, char* argv[]) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

// Why `parser` refused `arguments`, as the user typed it: "unexpected argument --x",
// or "--size needs a value".
inline QString refusal(const QCommandLineParser& parser, const QStringList& arguments) {
  const QStringList unknown = parser.unknownOptionNames();
  if (unknown.isEmpty()) {
    // Qt's words: "Missing value after '--size'."
    const QString error = parser.errorText();
    const qsizetype open = error.indexOf('\''), close = error.lastIndexOf('\'');
    if (open < 0 || close <= open) return error;
    return QString::fromStdString(
        wml::fill_in(wml::translated("{0} needs a value"), {error.mid(open + 1, close - open - 1).toStdString()}));
  }
  const QString& name = unknown.front();
  for (const QString& a : arguments) {
    for (const QString& dashes : {QStringLiteral("-"), QStringLiteral("--")}) {
      if (a == dashes + name || a.startsWith(dashes + name + '='))
        return QString::fromUtf8(wml::translated("unexpected argument ")) + a;
    }
  }
  return QString::fromUtf8(wml::translated("unexpected argument ")) + "--" + name;
}

}  // namespace wml::app
