#pragma once
// The screen as the phone shows the agent's state: a title bar, then rows of
// character cells in the phone's font, the card wrapped to the screen's width, then
// the two soft-key labels. The window paints it, `dump` writes it as text.

#include <string>
#include <utility>

#include "wmlpreview/agent.h"
#include "wmlpreview/screen.h"

namespace wml::preview {

// The phone's font on a screen of `size`.
Font font_for(ScreenSize size);

// The agent's state on a screen of `size`: the card, or the list shown over it, or
// why there is none. It reads no file: the pictures' sizes are the agent's.
Screen layout(const Agent& agent, ScreenSize size);

// The title bar of a card laid out on `screen`: the card's title, or while the focus
// is on a field that has a title, the field's. Nothing else of a card's screen
// changes as the focus moves over it.
std::string card_title(const Agent& agent, const Screen& screen);

// What the screen says in place of a card longer than kMaxCardCharacters.
std::string too_long_message();

// `text` in at most `cells` characters: a longer one is cut and ends in "…".
std::u32string shorten(std::u32string text, std::size_t cells);
// The two soft-key labels on one line of `cells`, a cell at least between them: a
// short one stays whole and the other takes the rest, or each takes half.
std::pair<std::u32string, std::u32string> fit_soft_keys(std::u32string first, std::u32string second, std::size_t cells);

// The screen as UTF-8 text: the title line, a rule, the rows on the screen (the
// selected element between ">" and "<"), a rule, the soft-key labels at either end,
// and the status line when there is something to say.
std::string dump(const Screen& screen);

}  // namespace wml::preview
