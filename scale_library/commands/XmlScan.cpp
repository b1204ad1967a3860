// Command documents: the one-pass scanner that cuts a document into
// element starts, attributes and end tokens.
#include "commands/XmlText.h"

#include <cstdint>
#include <cstring>

#include "platform/TextCodec.h"

namespace {

using qor::xml::AnsiByte;
using qor::xml::IsAsciiLetter;
using qor::xml::IsBlank;

const int kTokenMax = 2175;  // characters a token holds
const int kNameScan = 39;    // an attribute's "=" is looked for among these

struct Entity {
    const char* text; // the entity up to and including ';'
    char replacement;
};

const Entity kEntities[] = {
    {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''},
};

// The first place in the document from which an entity's or a character
// reference's '&' is read.
const size_t kFirstEntityAt = 2;

} // namespace

namespace qor {
namespace xml {

// The character reference that the ';' at text[i] completes ("&#" and
// decimal digits, or "&#x" and hexadecimal ones): how many characters
// stand before the ';' and the character it names. None when the text
// holds no such reference there, or when it names no character of XML
// (NUL and the other control characters but tab, line feed and carriage
// return, a surrogate, U+FFFE, U+FFFF or anything beyond U+10FFFF).
bool CharReference(const char* text, size_t i, size_t* before, uint32_t* cp)
{
    auto hexDigit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    size_t k = i;
    while (k > 0 && hexDigit(text[k - 1]))
        --k;
    const size_t digitsAt = k;
    if (digitsAt == i)
        return false;
    bool hex = false;
    if (k >= 1 && text[k - 1] == 'x') {
        hex = true;
        --k;
    }
    if (k < 2 || text[k - 1] != '#' || text[k - 2] != '&')
        return false;
    uint32_t value = 0;
    for (size_t d = digitsAt; d < i; ++d) {
        const unsigned char c = static_cast<unsigned char>(text[d]);
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex)
            digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
        else
            return false; // a letter among decimal digits
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10FFFF)
            return false;
    }
    const bool allowed = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                         (value >= 0xE000 && value <= 0xFFFD) || value >= 0x10000;
    if (!allowed)
        return false;
    *before = i - (k - 2);
    *cp = value;
    return true;
}

} // namespace xml
} // namespace qor

namespace {

using qor::xml::CharReference;

bool Begins(const char* token, int len, const char* word)
{
    size_t n = std::strlen(word);
    return static_cast<size_t>(len) >= n && std::memcmp(token, word, n) == 0;
}

// Begins with word, ASCII letters in either case.
bool BeginsAnyCase(const char* token, int len, const char* word)
{
    size_t n = std::strlen(word);
    if (static_cast<size_t>(len) < n)
        return false;
    for (size_t k = 0; k < n; ++k) {
        unsigned char a = static_cast<unsigned char>(token[k]);
        unsigned char b = static_cast<unsigned char>(word[k]);
        if (a >= 'A' && a <= 'Z')
            a = static_cast<unsigned char>(a - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

// XML's name characters, as far as the scanner tells them: letters,
// digits, '_', ':', '.', '-', and every byte of a Cyrillic letter.
bool IsNameChar(unsigned char c)
{
    return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '.' || c == '-' || c >= 0x80;
}

// An element's own word, which "/>" may follow directly ("<func/>"); a
// longer word that begins with one ("<products/>") is no element.
bool IsElementWord(const char* token, int len)
{
    return (len == 6 && (Begins(token, len, "<setup") || Begins(token, len, "<image"))) ||
           (len == 5 && Begins(token, len, "<func")) || (len == 8 && BeginsAnyCase(token, len, "<product")) ||
           (len == 7 && BeginsAnyCase(token, len, "<record"));
}

// The one pass over a command document: bytes in, events out.
class Scanner {
    using D = CQorScaleMk;

public:
    Scanner(const char* text, size_t length, D::XmlEventFunc onEvent, void* context)
        : m_text(text), m_length(length), m_onEvent(onEvent), m_context(context), m_locale(qor::ModuleLocale())
    {
        m_token[0] = 0;
    }

    // The byte at i. False when it is a NUL byte, which ends the document
    // there: its events, the end of the document's included, are given.
    bool Byte(size_t i)
    {
        const char c = m_text[i];
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == 0) {
            // What follows a NUL byte is no text.
            Close();
            Event(D::xmlNulByte, i);
            Event(D::xmlEndOfDocument, i);
            return false;
        }
        if (m_skip && Skipped(c))
            return true;
        if (m_afterValue) {
            // The byte after a value's closing quote.
            m_afterValue = false;
            if (IsBlank(u) || c == '/' || c == '>' || c == '?' || c == '<') {
                ReportValue();
                EmptyToken();
            } else {
                // Text glued to the quote: the next attribute written
                // without a blank, or a slip. The attribute waits until
                // the text tells which.
                Hold();
                EmptyToken();
                m_glued = true;
                m_gluedAt = i;
                m_gluedEq = false;
                m_gluedBlank = false;
            }
        }
        if (m_glued && (Glued(i, c) || Skipped(c)))
            return true;
        if (m_quote) {
            InQuote(i, c);
            return true;
        }
        if (m_comment) {
            // Inside a comment only double quotes and blanks count, and
            // what ends the comment.
            if (c == '"') {
                OpenQuote(i, c, false);
                return true;
            }
            if (IsBlank(u)) {
                EmptyToken();
                return true;
            }
            if (c == '<')
                EmptyToken();
            if (Append(i, c))
                Checks();
            return true;
        }
        if (m_awaitValue) {
            // After "name=": blanks, then the value's quote.
            if (IsBlank(u))
                return true;
            m_awaitValue = false;
            if (c == '"' || c == '\'') {
                OpenQuote(i, c, true);
                return true;
            }
            // An unquoted value is no attribute, and the element it stands
            // in does not run. The byte is read as any other.
            Event(D::xmlSlip, i);
        }
        if (m_pendingName) {
            // A name that blanks part from its "=".
            if (IsBlank(u))
                return true;
            m_pendingName = false;
            if (c == '=') {
                m_eqAt = m_len;
                m_awaitValue = true;
                Append(i, c);
                return true;
            }
            EmptyToken();
        }
        if (c == '"') {
            // A double quote that opens no value ("name"" in a DOCTYPE) is
            // read as ever.
            OpenQuote(i, c, false);
            return true;
        }
        if (IsBlank(u)) {
            // XML's white space ends a token, but a name may still meet its "=".
            if (NameToken())
                m_pendingName = true;
            else
                EmptyToken();
            return true;
        }
        if (c == '=' && m_eqAt < 0) {
            m_eqAt = m_len;
            m_awaitValue = true;
        } else if (c == '<' || (c == '/' && i + 1 < m_length && m_text[i + 1] == '>' && IsElementWord(m_token, m_len))) {
            // Outside quotes a '<' always begins a token of its own, and so
            // does the "/>" right after an element's word.
            EmptyToken();
        }
        if (Append(i, c))
            Checks();
        return true;
    }

    // The text ended at i.
    void End(size_t i)
    {
        Close();
        Event(D::xmlEndOfDocument, i);
    }

private:
    void Event(D::eXmlEvent event, size_t at) { m_onEvent(m_context, event, nullptr, nullptr, at); }

    // What the end of the text leaves: an attribute whose quote just
    // closed, glued text that never became an attribute, an open quote.
    void Close()
    {
        if (m_afterValue) {
            m_afterValue = false;
            ReportValue();
        }
        if (m_glued)
            GluedSlip();
        if (m_quote)
            Event(D::xmlUnclosedQuote, m_quoteAt);
    }

    void OpenQuote(size_t i, char c, bool value)
    {
        m_quote = c;
        m_valueQuote = value;
        m_quoteAt = i;
    }

    void InQuote(size_t i, char c)
    {
        if (c != m_quote) {
            if (Append(i, c))
                Checks();
            return;
        }
        m_quote = 0;
        if (m_valueQuote) {
            m_afterValue = true;
            return;
        }
        // A double quote that opened no value: its token is an attribute
        // when an "=" stands among its first characters.
        for (int k = 0; k < m_len && k < kNameScan; ++k) {
            if (m_token[k] == '=') {
                if (!m_comment)
                    Report(k, m_name);
                break;
            }
        }
        EmptyToken();
    }

    // A byte of text glued to a value's closing quote: a name, its "=" and
    // the next value's quote, blanks around the "=" allowed, make the next
    // attribute. True when the byte is taken so; false when it shows a
    // slip, which is reported and skips the rest of the element.
    bool Glued(size_t i, char c)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        if (IsNameChar(u) && !m_gluedEq && !m_gluedBlank) {
            Append(i, c);
            return true;
        }
        if (IsBlank(u)) {
            m_gluedBlank = true;
            return true;
        }
        if (c == '=' && !m_gluedEq) {
            m_gluedEq = true;
            m_eqAt = m_len;
            Append(i, c);
            return true;
        }
        if ((c == '"' || c == '\'') && m_gluedEq) {
            m_glued = false;
            if (m_held) {
                m_held = false;
                m_onEvent(m_context, D::xmlAttribute, m_heldName, m_heldValue, m_heldAt);
            }
            OpenQuote(i, c, true);
            return true;
        }
        GluedSlip();
        return false;
    }

    // Glued text that is no attribute, as from a quote inside a value that
    // ended it early: the attribute before it is dropped, and the quoting
    // of what follows is not to be trusted up to the element's end.
    void GluedSlip()
    {
        m_glued = false;
        m_held = false;
        Event(D::xmlSlip, m_gluedAt);
        EmptyToken();
        m_skip = true;
    }

    // Skipping after a slip: up to and including the next '>', or up to
    // the next '<', which begins a token as ever. True when c is skipped.
    bool Skipped(char c)
    {
        if (c == '>') {
            m_skip = false;
            return true;
        }
        if (c == '<') {
            m_skip = false;
            return false;
        }
        return true;
    }

    // The token could be an attribute's name that meets its "=" after blanks.
    bool NameToken() const
    {
        if (m_len == 0 || m_len >= kNameScan || m_eqAt >= 0)
            return false;
        for (int k = 0; k < m_len; ++k)
            if (!IsNameChar(static_cast<unsigned char>(m_token[k])))
                return false;
        return true;
    }

    bool Reportable() const { return !m_comment && m_eqAt >= 0 && m_eqAt < kNameScan && m_eqAt < m_len; }

    // The name before the token's "=" at eq, lower-cased, into name.
    void LowerName(int eq, char* name) const
    {
        for (int k = 0; k < eq; ++k)
            name[k] = static_cast<char>(m_locale.ToLower(static_cast<unsigned char>(m_token[k])));
        name[eq] = 0;
    }

    void Report(int eq, char* name)
    {
        LowerName(eq, name);
        m_onEvent(m_context, D::xmlAttribute, name, m_token + eq + 1, m_tokenAt);
    }

    // A value's attribute, once the byte after its quote said it ended.
    void ReportValue()
    {
        if (Reportable())
            Report(m_eqAt, m_name);
    }

    // The same attribute kept while glued text follows it.
    void Hold()
    {
        m_held = Reportable();
        if (!m_held)
            return;
        LowerName(m_eqAt, m_heldName);
        std::memcpy(m_heldValue, m_token + m_eqAt + 1, static_cast<size_t>(m_len - m_eqAt));
        m_heldAt = m_tokenAt;
    }

    void EmptyToken()
    {
        m_len = 0;
        m_token[0] = 0;
        m_reported = false;
        m_eqAt = -1;
        m_awaitValue = false;
        m_pendingName = false;
    }

    // Appends the byte at i to the token, or completes an entity or a
    // character reference with it. True when the byte was appended.
    bool Append(size_t i, char c)
    {
        if (c == ';' && Replaced(i))
            return false;
        // A token at its limit keeps what it holds; the bytes beyond are
        // dropped until the token ends.
        if (m_len >= kTokenMax)
            return false;
        if (m_len == 0)
            m_tokenAt = i;
        m_token[m_len++] = c;
        m_token[m_len] = 0;
        return true;
    }

    // The entity or character reference that the ';' at i completes, put
    // in the token in its place: whether there was one.
    bool Replaced(size_t i)
    {
        // Its characters before the ';' and what replaces them.
        size_t k = 0;
        char replacement = 0;
        for (const Entity& e : kEntities) {
            const size_t n = std::strlen(e.text) - 1;
            if (i >= n && std::memcmp(m_text + i - n, e.text, n) == 0) {
                k = n;
                replacement = e.replacement;
                break;
            }
        }
        uint32_t cp = 0;
        if (k == 0 && CharReference(m_text, i, &k, &cp))
            replacement = static_cast<char>(AnsiByte(cp));
        // One whose '&' is among the document's first two bytes stays as
        // written, and so does one whose characters a cut of the token
        // dropped.
        if (!k || i - k < kFirstEntityAt || static_cast<size_t>(m_len) < k ||
            std::memcmp(m_token + m_len - k, m_text + i - k, k) != 0)
            return false;
        m_token[m_len - k] = replacement;
        m_len -= static_cast<int>(k - 1);
        m_token[m_len] = 0;
        return true;
    }

    // The comment state and an element's start or end token, after the
    // token grew. Only a token that begins with '<', '/' or '-', or ends
    // with '>', can change them.
    void Checks()
    {
        const char first = m_token[0];
        if (first == '<' || first == '/' || first == '-' || m_token[m_len - 1] == '>')
            TokenChecks(first);
    }

    void TokenChecks(char first)
    {
        if (first == '<' && m_len >= 4 && std::memcmp(m_token, "<!--", 4) == 0)
            m_comment = true;
        if (m_len >= 3 &&
            (std::memcmp(m_token, "-->", 3) == 0 || std::memcmp(m_token + m_len - 3, "-->", 3) == 0))
            m_comment = false;
        // A token that grows keeps beginning with the same word: its start
        // or end token is reported once.
        if (m_comment || m_reported || (first != '<' && first != '/'))
            return;
        D::eXmlEvent start = D::xmlEndOfDocument;
        if (Begins(m_token, m_len, "<setup"))
            start = D::xmlSetupStart;
        else if (Begins(m_token, m_len, "<func"))
            start = D::xmlFuncStart;
        else if (BeginsAnyCase(m_token, m_len, "<product") || BeginsAnyCase(m_token, m_len, "<record"))
            start = D::xmlProductStart;
        else if (Begins(m_token, m_len, "<image"))
            start = D::xmlImageStart;
        else if (Begins(m_token, m_len, "/>"))
            start = D::xmlEndToken;
        if (start != D::xmlEndOfDocument) {
            m_reported = true;
            Event(start, m_tokenAt);
        }
    }

    const char* m_text;
    size_t m_length;
    D::XmlEventFunc m_onEvent;
    void* m_context;
    const qor::RuntimeLocale& m_locale;

    char m_token[kTokenMax + 1];
    int m_len = 0;
    size_t m_tokenAt = 0;    // where the token's first byte stands
    bool m_reported = false; // the token's start or end token was reported
    int m_eqAt = -1;         // the token's "=" that ends a name
    char m_name[kNameScan + 1];
    bool m_comment = false;
    // Quotes: the open one ('"' or '\''), whether it opened a value after
    // "name=", and where.
    char m_quote = 0;
    bool m_valueQuote = false;
    size_t m_quoteAt = 0;
    bool m_awaitValue = false;  // the token is "name=": its value's quote comes next
    bool m_pendingName = false; // a name token that blanks ended
    bool m_afterValue = false;  // a value's quote closed at the last byte
    // Text glued to a value's closing quote, where it began, whether its
    // "=" or a blank came, and the attribute before it that waits.
    bool m_glued = false;
    size_t m_gluedAt = 0;
    bool m_gluedEq = false;
    bool m_gluedBlank = false;
    bool m_held = false;
    char m_heldName[kNameScan + 1];
    char m_heldValue[kTokenMax + 1];
    size_t m_heldAt = 0;
    bool m_skip = false; // after a slip, to the end of the element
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
    Scanner scanner(text, length, onEvent, context);
    for (size_t i = 0; i < length; ++i)
        if (!scanner.Byte(i))
            return;
    scanner.End(length);
}
