#include "meanings.h"

namespace wml::lsp {
namespace {

struct Meaning {
  std::string_view name;
  std::string_view text;
};

constexpr Meaning kElements[] = {
    {"wml", "The deck: the file a phone fetches at once, its cards, template and head."},
    {"head", "Information about the deck as a whole: its access rules and meta data."},
    {"template", "Events and soft keys every card of the deck has unless it overrides them."},
    {"access", "Which other decks may link to this one, by domain and path."},
    {"meta", "A property of the deck for the gateway or the phone, such as caching."},
    {"card", "One screen of the deck: what the phone shows and the keys it offers."},
    {"p", "A paragraph: the text, links and fields of a card, aligned and wrapped."},
    {"pre", "Preformatted text, its spaces and line breaks kept."},
    {"br", "A line break."},
    {"em", "Emphasised text."},
    {"strong", "Strongly emphasised text."},
    {"b", "Bold text."},
    {"i", "Italic text."},
    {"u", "Underlined text."},
    {"big", "Text in a larger font."},
    {"small", "Text in a smaller font."},
    {"img", "An image, with the text shown in its place on phones without images."},
    {"a", "A link: the text the user selects to go to another card or deck."},
    {"anchor", "A link whose task is given inside it: go, prev or refresh."},
    {"table", "A table of rows and cells."},
    {"tr", "A row of a table."},
    {"td", "A cell of a row."},
    {"do", "A soft key or menu entry and the task it runs."},
    {"go", "The task that goes to another card or deck, fetching it when it is another."},
    {"prev", "The task that goes back to the card before in the history."},
    {"noop", "The task that does nothing: it removes a soft key the template gives."},
    {"refresh", "The task that sets variables and shows the card again."},
    {"postfield", "A name and value sent with a go task's request."},
    {"setvar", "Sets a variable when its task runs."},
    {"onevent", "The task run when the card is entered, left or its timer ends."},
    {"timer", "Runs the card's ontimer task after a time in tenths of a second."},
    {"input", "A text field whose value is kept in a variable."},
    {"select", "A list of options, the one chosen kept in a variable."},
    {"option", "One choice of a select list."},
    {"optgroup", "A group of options of a select list, shown as a submenu."},
    {"fieldset", "A group of fields and text, shown together."},
};

// Attributes by element; an empty element is any element.
struct AttributeMeaning {
  std::string_view element;
  std::string_view name;
  std::string_view text;
};

constexpr AttributeMeaning kAttributes[] = {
    {"", "id", "The element's name, unique in the deck; a card's is what \"#name\" links to."},
    {"", "class", "Names of classes the element belongs to."},
    {"", "xml:lang", "The language of the element's text."},
    {"card", "title", "The card's title, which the phone may show above it or in its history."},
    {"card", "newcontext", "Whether entering the card clears the variables and the history."},
    {"card", "ordered", "Whether the card's fields are filled in one after another."},
    {"", "onenterforward", "The link followed when the card is entered by going forward to it."},
    {"", "onenterbackward", "The link followed when the card is entered by going back to it."},
    {"", "ontimer", "The link followed when the card's timer ends."},
    {"", "onpick", "The link followed when the option is picked."},
    {"", "href", "Where the link goes: \"#card\", \"page.wml#card\" or an address."},
    {"go", "method", "How the request is sent: get or post."},
    {"go", "sendreferer", "Whether the request names the deck it came from."},
    {"go", "accept-charset", "The encodings the server may read the request in."},
    {"p", "align", "How the paragraph's lines are aligned."},
    {"p", "mode", "Whether the paragraph's lines wrap or scroll."},
    {"td", "align", "How the cell's text is aligned."},
    {"table", "columns", "The number of columns of the table."},
    {"table", "align", "How each column is aligned, a letter a column: L, C or R."},
    {"img", "src", "The address of the image, as WBMP for most phones."},
    {"img", "alt", "The text shown in place of the image."},
    {"img", "localsrc", "The name of an image the phone holds itself."},
    {"img", "align", "How the image stands beside the text of its line."},
    {"do", "type", "What kind of key it is: accept, prev, help, options, ..."},
    {"do", "label", "The text of the soft key."},
    {"do", "name", "The key's name, by which a card overrides the template's."},
    {"do", "optional", "Whether the phone may leave the key out."},
    {"", "title", "A title the phone may show for the element."},
    {"input", "name", "The variable that holds the field's value."},
    {"input", "type", "text, or password to hide what is typed."},
    {"input", "value", "The value the field starts with when its variable is not set."},
    {"input", "format", "What may be typed, such as \"*N\" for digits only."},
    {"input", "emptyok", "Whether the field may be left empty."},
    {"input", "size", "The width of the field in characters."},
    {"input", "maxlength", "The most characters the field takes."},
    {"select", "name", "The variable that holds the value of the option chosen."},
    {"select", "iname", "The variable that holds the number of the option chosen."},
    {"select", "multiple", "Whether more than one option may be chosen."},
    {"select", "value", "The value chosen when the variable is not set."},
    {"option", "value", "The value the select's variable takes when this option is chosen."},
    {"setvar", "name", "The variable set."},
    {"setvar", "value", "The value it is set to."},
    {"postfield", "name", "The name sent."},
    {"postfield", "value", "The value sent."},
    {"onevent", "type", "The event: onenterforward, onenterbackward, ontimer or onpick."},
    {"timer", "name", "The variable that holds the time left."},
    {"timer", "value", "The time in tenths of a second."},
    {"a", "title", "A short name of the link the phone may show."},
    {"anchor", "title", "A short name of the link the phone may show."},
    {"access", "domain", "The domain of the decks that may link here."},
    {"access", "path", "The path below which decks may link here."},
    {"meta", "name", "The property's name."},
    {"meta", "http-equiv", "The HTTP header the property stands for."},
    {"meta", "content", "The property's value."},
    {"meta", "forua", "Whether the property is for the phone rather than the gateway."},
};

}  // namespace

std::string_view element_meaning(std::string_view name) {
  for (const Meaning& m : kElements)
    if (m.name == name) return m.text;
  return {};
}

std::string_view attribute_meaning(std::string_view element, std::string_view name) {
  for (const AttributeMeaning& m : kAttributes)
    if (m.element == element && m.name == name) return m.text;
  for (const AttributeMeaning& m : kAttributes)
    if (m.element.empty() && m.name == name) return m.text;
  return {};
}

}  // namespace wml::lsp
