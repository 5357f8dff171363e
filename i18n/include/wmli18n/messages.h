#pragma once
// The programs' own messages in the user's language, through gettext: the
// catalogue of the text domain "wmledit" is chosen by the locale (LANGUAGE,
// LC_ALL, LC_MESSAGES, LANG), and a message with no translation, or any message
// under the C locale, is the English it was written in. Texts a file format or a
// caller relies on (ids, the JSON keys, the window's fixed captions) are never passed here.

#include <initializer_list>
#include <string>
#include <string_view>

// Marks a literal for the catalogue where it is not translated on the spot, such
// as a table's entry that is translated when it is used.
#define N_(text) text

namespace wml {

// Reads the user's choice of language for messages (LC_MESSAGES alone: the way
// bytes and numbers are read and written stays the C locale's) and opens the
// catalogue installed beside the program, or else the one the build made. A Qt
// program calls it after its application object, which has set the locale already.
void init_messages();

// `english` in the user's language, UTF-8.
const char* translated(const char* english);
// The form of `one`/`many` that counts `n`, in the user's language ("1 error",
// "2 errors"; Russian has three such forms).
const char* translated_n(const char* one, const char* many, unsigned long n);

// `text` with "{0}", "{1}", ... replaced by the arguments in order: a translation
// may put them in another order than the English.
std::string fill_in(std::string_view text, std::initializer_list<std::string_view> args);

}  // namespace wml
