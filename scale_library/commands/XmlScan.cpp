// Command documents: the one-pass scanner that cuts a document into
// element starts, attributes and element ends. Its rules:
//
// - What stands outside tags is text, and nothing in it counts, quotes and
//   entities included. Comments (<!-- -->), processing instructions (<? ?>,
//   the XML declaration among them, which ends at its first '>' whether a
//   '?' comes before it or not), CDATA sections (<![CDATA[ ]]>) and
//   declarations (<!DOCTYPE ...>, with the quoted literals, comments and
//   processing instructions of an internal subset [ ]) run nothing, and
//   nothing inside them counts but their end. A text that ends inside one
//   says so.
// - A tag is '<' and a name. It starts an element only where the name is
//   the element's whole word ("setup", "func" and "image" in lower case,
//   "product" and "record" in any case) followed by a blank, '/', '>' or
//   the end of the text. Any other tag ("<goods>", "<products>",
//   "<recordset ...>") gives nothing, its values read as values all the
//   same; an end tag gives nothing but where it ends an element.
// - An element's attributes are a name, '=' and a value in either quote,
//   blanks allowed around '='; the next one may follow a closing quote
//   directly. Entities and character references are read in names and
//   values. Names are reported lower-cased.
// - An element ends at its "/>", or after its '>' at its end tag, with
//   nothing but blanks between. After any other '>' it stays open, and the
//   runner fails it at the next element or at the end of the text.
// - What XML does not allow in an element's tag is a slip, reported where
//   it stands: a name glued to the element's, a word with no '=' and value,
//   a value without quotes, text glued to a closing quote, an attribute
//   named twice. The rest of the tag, up to its '>' or the next '<', is
//   passed over.
// - Outside quotes a '<' always begins a new tag.
// - A NUL byte ends the text where it stands.
#include "commands/XmlText.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/TextCodec.h"

namespace {

using D = CQorScaleMk;
using qor::xml::AnsiByte;
using qor::xml::IsAsciiLetter;
using qor::xml::IsBlank;

const size_t kNone = static_cast<size_t>(-1);
const size_t kTokenMax = 2175; // an attribute's name, its '=' and its value
const size_t kNameMax = 38;    // a longer name is no attribute of any element

struct Entity {
    const char* text; // after the '&', up to and including ';'
    char replacement;
};

const Entity kEntities[] = {
    {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''},
};

} // namespace

namespace qor {
namespace xml {

size_t CharReference(const char* p, const char* end, uint32_t* cp)
{
    const size_t room = static_cast<size_t>(end - p) - 1;
    if (room < 3 || p[1] != '#')
        return 0;
    const bool hex = p[2] == 'x';
    const char* digits = p + (hex ? 3 : 2);
    const char* q = digits;
    uint32_t value = 0;
    for (; q < end && *q != ';'; ++q) {
        const unsigned char u = static_cast<unsigned char>(*q);
        unsigned digit;
        if (u >= '0' && u <= '9')
            digit = u - '0';
        else if (hex && (u | 0x20) >= 'a' && (u | 0x20) <= 'f')
            digit = static_cast<unsigned>((u | 0x20) - 'a' + 10);
        else
            return 0;
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10FFFF)
            return 0;
    }
    const bool allowed = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                         (value >= 0xE000 && value <= 0xFFFD) || value >= 0x10000;
    if (q == end || q == digits || !allowed)
        return 0;
    *cp = value;
    return static_cast<size_t>(q + 1 - p);
}

} // namespace xml
} // namespace qor

namespace {

// The entity or character reference that begins at p, a '&', before end:
// its length, and its character in cp1251 in *c. None (0) when there is no
// such reference there: it then stays as written.
size_t Reference(const char* p, const char* end, char* c)
{
    const size_t room = static_cast<size_t>(end - p) - 1;
    for (const Entity& e : kEntities) {
        const size_t n = std::strlen(e.text);
        if (room >= n && std::memcmp(p + 1, e.text, n) == 0) {
            *c = e.replacement;
            return n + 1;
        }
    }
    uint32_t cp = 0;
    const size_t n = qor::xml::CharReference(p, end, &cp);
    if (n)
        *c = static_cast<char>(AnsiByte(cp));
    return n;
}

// XML's name characters, as far as the scanner tells them: letters,
// digits, '_', ':', '.', '-', and every byte of a Cyrillic letter; a tag's
// name begins with a letter, '_', ':' or a Cyrillic one.
bool IsNameChar(unsigned char c)
{
    return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '.' || c == '-' || c >= 0x80;
}

bool IsNameStart(unsigned char c)
{
    return IsAsciiLetter(c) || c == '_' || c == ':' || c >= 0x80;
}

bool IsQuote(char c)
{
    return c == '"' || c == '\'';
}

// The four elements by the word that names them.
struct ElementWord {
    const char* word; // after the '<'
    bool anyCase;     // ASCII letters in either case
    D::eXmlEvent start;
};

const ElementWord kElements[] = {
    {"setup", false, D::xmlSetupStart},     {"func", false, D::xmlFuncStart},   {"product", true, D::xmlProductStart},
    {"record", true, D::xmlProductStart}, {"image", false, D::xmlImageStart},
};

// The element whose word the n bytes of a tag's name begin with; null for
// none. No word begins another.
const ElementWord* ElementOf(const char* name, size_t n)
{
    for (const ElementWord& e : kElements) {
        const size_t w = std::strlen(e.word);
        if (n < w)
            continue;
        size_t k = 0;
        for (; k < w; ++k) {
            unsigned char a = static_cast<unsigned char>(name[k]);
            if (e.anyCase && a >= 'A' && a <= 'Z')
                a = static_cast<unsigned char>(a - 'A' + 'a');
            if (a != static_cast<unsigned char>(e.word[k]))
                break;
        }
        if (k == w)
            return &e;
    }
    return nullptr;
}

// The attribute names of one element's tag as they are reported, lower
// case, which is how the runner matches them: whether one comes twice.
// Each tag is a generation of its own, so nothing is cleared between tags.
class NameSet {
public:
    void Clear()
    {
        m_count = 0;
        if (++m_generation == 0) {
            for (Slot& s : m_slots)
                s.generation = 0;
            m_generation = 1;
        }
    }

    // False when the tag named it already.
    bool Add(const char* name, size_t n)
    {
        if ((m_count + 1) * 4 > m_slots.size() * 3)
            Grow();
        if (!Insert(m_slots, name, n))
            return false;
        ++m_count;
        return true;
    }

private:
    struct Slot {
        uint32_t generation;
        uint8_t length;
        char name[kNameMax];
    };

    bool Insert(std::vector<Slot>& slots, const char* name, size_t n) const
    {
        uint32_t hash = 2166136261u;
        for (size_t k = 0; k < n; ++k)
            hash = (hash ^ static_cast<unsigned char>(name[k])) * 16777619u;
        const size_t mask = slots.size() - 1;
        for (size_t k = hash & mask;; k = (k + 1) & mask) {
            Slot& s = slots[k];
            if (s.generation != m_generation) {
                s.generation = m_generation;
                s.length = static_cast<uint8_t>(n);
                std::memcpy(s.name, name, n);
                return true;
            }
            if (s.length == n && std::memcmp(s.name, name, n) == 0)
                return false;
        }
    }

    void Grow()
    {
        std::vector<Slot> slots(m_slots.size() * 2);
        for (const Slot& s : m_slots)
            if (s.generation == m_generation)
                Insert(slots, s.name, s.length);
        m_slots.swap(slots);
    }

    std::vector<Slot> m_slots = std::vector<Slot>(64);
    uint32_t m_generation = 1;
    size_t m_count = 0;
};

// The one pass over a command document: text in, events out.
class Scanner {
public:
    Scanner(const char* text, size_t length, D::XmlEventFunc onEvent, void* context)
        : m_text(text), m_length(length), m_onEvent(onEvent), m_context(context), m_locale(qor::ModuleLocale())
    {
        const void* nul = std::memchr(text, 0, length);
        m_end = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : length;
    }

    void Run()
    {
        for (size_t i = 0; i < m_end;) {
            const void* lt = std::memchr(m_text + i, '<', m_end - i);
            if (!lt)
                break;
            i = Markup(static_cast<size_t>(static_cast<const char*>(lt) - m_text));
        }
        // What follows a NUL byte is no text.
        if (m_end < m_length)
            Event(D::xmlNulByte, m_end);
        Event(D::xmlEndOfDocument, m_end);
    }

private:
    void Event(D::eXmlEvent event, size_t at) { m_onEvent(m_context, event, nullptr, nullptr, at); }

    bool At(size_t p, const char* s) const
    {
        const size_t n = std::strlen(s);
        return m_end - p >= n && std::memcmp(m_text + p, s, n) == 0;
    }

    // Where s next stands from p on; kNone when it does not.
    size_t Find(size_t p, const char* s) const
    {
        for (; p < m_end; ++p) {
            const void* first = std::memchr(m_text + p, s[0], m_end - p);
            if (!first)
                break;
            p = static_cast<size_t>(static_cast<const char*>(first) - m_text);
            if (At(p, s))
                return p;
        }
        return kNone;
    }

    size_t SkipBlanks(size_t p) const
    {
        while (p < m_end && IsBlank(static_cast<unsigned char>(m_text[p])))
            ++p;
        return p;
    }

    // ----------------------------------------------------------- markup

    // The markup at i, a '<': where the text goes on after it.
    size_t Markup(size_t i)
    {
        if (At(i, "<!--"))
            return Through(i, i + 4, "-->", "<!--");
        if (At(i, "<![CDATA["))
            return Through(i, i + 9, "]]>", "<![CDATA[");
        // The XML declaration holds pseudo-attributes only: one written
        // with ">" for its "?>" ends there all the same.
        if (At(i, "<?xml") && i + 5 < m_end && IsBlank(static_cast<unsigned char>(m_text[i + 5])))
            return Through(i, i + 6, ">", "<?");
        if (At(i, "<?"))
            return Through(i, i + 2, "?>", "<?");
        if (At(i, "<!DOCTYPE"))
            return Declaration(i);
        if (At(i, "<!"))
            return Through(i, i + 2, ">", "<!");
        if (i + 1 < m_end && IsNameStart(static_cast<unsigned char>(m_text[i + 1])))
            return Tag(i);
        // A '<' that begins no tag ("</goods>", "< b") is text.
        return i + 1;
    }

    // Markup opened at i, read from p to the end of its close.
    size_t Through(size_t i, size_t p, const char* close, const char* opening)
    {
        const size_t at = Find(p, close);
        if (at == kNone)
            return Unclosed(i, opening);
        return at + std::strlen(close);
    }

    // The document type declaration at i: to its '>', past its quoted
    // literals and its internal subset in brackets, with the comments and
    // processing instructions there.
    size_t Declaration(size_t i)
    {
        bool subset = false;
        for (size_t p = i + 9; p < m_end;) {
            const char c = m_text[p];
            size_t close = p;
            if (IsQuote(c)) {
                const void* q = std::memchr(m_text + p + 1, c, m_end - p - 1);
                close = q ? static_cast<size_t>(static_cast<const char*>(q) - m_text) : kNone;
            } else if (subset && At(p, "<!--")) {
                close = Find(p + 4, "-->");
                close = close == kNone ? kNone : close + 2;
            } else if (subset && At(p, "<?")) {
                close = Find(p + 2, "?>");
                close = close == kNone ? kNone : close + 1;
            } else if (c == '[') {
                subset = true;
            } else if (c == ']') {
                subset = false;
            } else if (c == '>' && !subset) {
                return p + 1;
            }
            if (close == kNone)
                break;
            p = close + 1;
        }
        return Unclosed(i, "<!");
    }

    // The text ended inside the markup opened at i: it is named by its
    // opening and the name that follows "<?" or "<!" ("<?xml", "<!DOCTYPE").
    size_t Unclosed(size_t i, const char* opening)
    {
        size_t n = std::strlen(opening);
        std::memcpy(m_markup, opening, n);
        if (n == 2)
            for (size_t p = i + 2; p < m_end && n < sizeof m_markup - 1 && IsNameChar(m_text[p]); ++p)
                m_markup[n++] = m_text[p];
        m_markup[n] = 0;
        m_onEvent(m_context, D::xmlUnclosedMarkup, m_markup, nullptr, i);
        return m_end;
    }

    // ------------------------------------------------------------- tags

    // The tag at i: '<' and a name's first character.
    size_t Tag(size_t i)
    {
        const size_t nameAt = i + 1;
        size_t n = nameAt;
        while (n < m_end && IsNameChar(static_cast<unsigned char>(m_text[n])))
            ++n;
        const ElementWord* element = ElementOf(m_text + nameAt, n - nameAt);
        if (!element)
            return Attributes(n, false);
        const size_t word = std::strlen(element->word);
        if (n - nameAt > word) {
            // A longer word is another tag, unless an attribute's '=' follows
            // it: the blank after the element's name was forgotten.
            const size_t e = SkipBlanks(n);
            if (e == m_end || m_text[e] != '=')
                return Attributes(n, false);
            Event(element->start, i);
            return Slip(true, nameAt + word, n);
        }
        Event(element->start, i);
        m_elementAt = nameAt;
        m_elementLength = word;
        m_names.Clear();
        if (n < m_end && !IsBlank(static_cast<unsigned char>(m_text[n])) && m_text[n] != '/' && m_text[n] != '>')
            return Slip(true, n, n);
        return Attributes(n, true);
    }

    // The attributes of a tag from p to its end: an element's are reported,
    // another tag's only read past.
    size_t Attributes(size_t p, bool element)
    {
        for (;;) {
            p = SkipBlanks(p);
            if (p == m_end)
                return p;
            const char c = m_text[p];
            if (c == '>')
                return element ? Content(p + 1) : p + 1;
            if (c == '<')
                return p;
            if (c == '/') {
                if (p + 1 == m_end || m_text[p + 1] != '>')
                    return Slip(element, p, p);
                if (element)
                    Event(D::xmlEndToken, p);
                return p + 2;
            }
            const size_t nameEnd = NameEnd(p);
            if (nameEnd == p)
                return Slip(element, p, p);
            const size_t eq = SkipBlanks(nameEnd);
            if (eq == m_end)
                return eq;
            if (m_text[eq] != '=')
                return Slip(element, p, eq); // a word with no '=' and value
            const size_t quote = SkipBlanks(eq + 1);
            if (quote == m_end)
                return quote;
            if (!IsQuote(m_text[quote]))
                return Slip(element, quote, quote); // a value without quotes
            const void* q = std::memchr(m_text + quote + 1, m_text[quote], m_end - quote - 1);
            if (!q) {
                Event(D::xmlUnclosedQuote, quote);
                return m_end;
            }
            const size_t close = static_cast<size_t>(static_cast<const char*>(q) - m_text);
            const size_t after = close + 1;
            if (!AttributeEnds(after))
                return Slip(element, after, after); // text glued to the quote
            if (element && !Report(p, nameEnd, quote + 1, close))
                return Slip(true, p, after); // named twice
            p = after;
        }
    }

    // Whether an attribute's value ends with its quote, the byte after it at
    // p: the tag's end, a blank, or the next attribute written without one
    // (a name, '=' and a quote, blanks around the '=' allowed).
    bool AttributeEnds(size_t p) const
    {
        if (p == m_end)
            return true;
        const char c = m_text[p];
        if (IsBlank(static_cast<unsigned char>(c)) || c == '/' || c == '>' || c == '<')
            return true;
        const size_t nameEnd = NameEnd(p);
        if (nameEnd == p)
            return false;
        const size_t eq = SkipBlanks(nameEnd);
        if (eq == m_end || m_text[eq] != '=')
            return false;
        const size_t quote = SkipBlanks(eq + 1);
        return quote < m_end && IsQuote(m_text[quote]);
    }

    // The end of the name that begins at p: name characters, entities and
    // character references.
    size_t NameEnd(size_t p) const
    {
        while (p < m_end) {
            char c;
            const size_t k = m_text[p] == '&' ? Reference(m_text + p, m_text + m_end, &c) : 0;
            if (k)
                p += k;
            else if (IsNameChar(static_cast<unsigned char>(m_text[p])))
                ++p;
            else
                break;
        }
        return p;
    }

    // The characters of [from, to) with entities and references read, at
    // most max of them, into out with a NUL: how many there are in all.
    size_t Decode(size_t from, size_t to, char* out, size_t max) const
    {
        size_t n = 0;
        for (size_t p = from; p < to; ++n) {
            char c = m_text[p];
            const size_t k = c == '&' ? Reference(m_text + p, m_text + to, &c) : 0;
            p += k ? k : 1;
            if (n < max)
                out[n] = c;
        }
        out[n < max ? n : max] = 0;
        return n;
    }

    // An element's attribute: its name [nameAt, nameEnd) and its value
    // [valueAt, valueEnd). False when the element named it before.
    bool Report(size_t nameAt, size_t nameEnd, size_t valueAt, size_t valueEnd)
    {
        const size_t n = Decode(nameAt, nameEnd, m_name, kNameMax + 1);
        if (n > kNameMax)
            return true; // the name of no attribute: passed over
        for (size_t k = 0; k < n; ++k)
            m_name[k] = static_cast<char>(m_locale.ToLower(static_cast<unsigned char>(m_name[k])));
        if (!m_names.Add(m_name, n))
            return false;
        // A value beyond the token is cut.
        Decode(valueAt, valueEnd, m_value, kTokenMax - n - 1);
        m_onEvent(m_context, D::xmlAttribute, m_name, m_value, nameAt);
        return true;
    }

    // After an element's '>' at p - 1: its end tag, with nothing but blanks
    // before it, ends the element as "/>" does. Anything else leaves it open.
    size_t Content(size_t p)
    {
        const size_t end = SkipBlanks(p);
        if (At(end, "</") && m_end - end - 2 >= m_elementLength &&
            std::memcmp(m_text + end + 2, m_text + m_elementAt, m_elementLength) == 0) {
            const size_t close = SkipBlanks(end + 2 + m_elementLength);
            if (close < m_end && m_text[close] == '>') {
                Event(D::xmlEndToken, end);
                return close + 1;
            }
        }
        return p;
    }

    // A slip at at (reported in an element's tag only), and the rest of the
    // tag from p: up to and including its '>', or up to the next '<', which
    // begins a tag as ever. Quotes count for nothing here, since the slip may
    // have come from one.
    size_t Slip(bool element, size_t at, size_t p)
    {
        if (element)
            Event(D::xmlSlip, at);
        for (; p < m_end; ++p) {
            if (m_text[p] == '>')
                return p + 1;
            if (m_text[p] == '<')
                return p;
        }
        return p;
    }

    const char* m_text;
    size_t m_length;
    size_t m_end; // the text's end: its length, or its first NUL byte
    D::XmlEventFunc m_onEvent;
    void* m_context;
    const qor::RuntimeLocale& m_locale;

    // The open element's name as written, for its end tag.
    size_t m_elementAt = 0;
    size_t m_elementLength = 0;
    NameSet m_names;
    char m_name[kNameMax + 2];
    char m_value[kTokenMax + 1];
    char m_markup[40];
};

} // namespace

void CQorScaleMk::XML_Scan(const char* text, size_t length, XmlEventFunc onEvent, void* context)
{
    if (!onEvent)
        return;
    if (!text || !length) {
        onEvent(context, xmlEndOfDocument, nullptr, nullptr, 0);
        return;
    }
    Scanner(text, length, onEvent, context).Run();
}
