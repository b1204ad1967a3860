// The simulated scale's frames and answers.
#include "SimProtocol.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/TextCodec.h"

namespace sim {

// Appends the low byte first: 300 in two bytes goes out as 2C 01. Bits above the width are
// dropped, so 70000 in two bytes becomes 4464. The width must not exceed 4, since a 32-bit value
// cannot be shifted by 32 or more.
void PutLE(std::string& out, uint32_t value, unsigned width)
{
    for (unsigned k = 0; k < width; ++k)
        out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

// Bytes past the end of the input count as zero, so a short field gives a smaller number and no
// error. A caller that must know whether the field was there checks the size itself.
uint32_t GetLE(const std::string& in, size_t at, unsigned width)
{
    uint32_t v = 0;
    // Each byte passes through uint8_t first because plain char may be signed: 0xE0 would
    // otherwise widen to 0xFFFFFFE0 and fill the bytes above it.
    for (unsigned k = 0; k < width; ++k)
        if (at + k < in.size())
            v |= static_cast<uint32_t>(static_cast<uint8_t>(in[at + k])) << (8 * k);
    return v;
}

// Adds the bytes from "from" up to but not including "to", modulo 256 (FF + 02 gives 01), and
// stops early at the frame's end.
uint8_t Sum8(const std::string& frame, size_t from, size_t to)
{
    uint8_t s = 0;
    for (size_t k = from; k < to && k < frame.size(); ++k)
        s = static_cast<uint8_t>(s + static_cast<uint8_t>(frame[k]));
    return s;
}

// Ten bytes stand before the data (the comma at 6, the length at 7 and 8, the colon at 9) and
// three after it, 13 in all. Complete and HandleBinary count on these offsets. The length field
// has two bytes, so the data must stay below 65536 bytes.
std::string BinaryFrame(char command, char table, uint32_t record, const std::string& data)
{
    std::string f;
    f.push_back(command);
    f.push_back(table);
    PutLE(f, record, 4);
    f.push_back(',');
    PutLE(f, static_cast<uint32_t>(data.size()), 2);
    f.push_back(':');
    f += data;
    f.push_back(':');
    // The sum leaves out the command and table letters but takes in the closing colon just added,
    // so it must be computed after that colon. For the four data bytes 01 00 00 00 and record 0 it
    // is 2C + 04 + 3A + 01 + 3A = A5.
    f.push_back(static_cast<char>(Sum8(f, 2, f.size())));
    f.push_back('\r');
    return f;
}

namespace {

// A text of the scale as a piece of a line (of the frame log or the state
// file): UTF-8, a backslash, line feed, tab and carriage return written
// "\\", "\n", "\t" and "\r", every other control character "\xHH", so
// that no text splits its line and each reads back as it was.
std::string Escaped(const std::string& cp1251)
{
    std::string out;
    for (char c : cp1251) {
        // Unsigned, because the cp1251 letters from 0x80 up would be negative in a signed char and
        // pass for control characters below 0x20.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (u < 0x20 || u == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else
            out.push_back(c);
    }
    // Converted last: the tests above work on single cp1251 bytes, and the escapes are plain
    // ASCII, which is the same in both encodings.
    return qor::Cp1251ToUtf8(out);
}

// The attribute lets the compiler check the arguments against the format. It stands on a
// declaration of its own because GCC does not take it there on a definition.
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The result is cut at 511 characters without notice, so texts of unbounded length are joined to
// it with + and not passed through it.
std::string Fmt(const char* format, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Reads n digits of either case, "1F4" giving 500. A range past the end, an empty range or a
// character that is no hex digit gives -1, so callers can read fields of a short message and test
// only the sign.
long Hex(const std::string& s, size_t at, size_t n)
{
    if (at + n > s.size() || n == 0)
        return -1;
    long v = 0;
    for (size_t k = at; k < at + n; ++k) {
        char c = s[k];
        if (!IsHex(c))
            return -1;
        // Digits sort before letters in ASCII, and OR 0x20 turns a capital into its small letter:
        // 'F' becomes 'f', 5 + 10 = 15.
        v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
}

// Text up to the first NUL, at most n bytes from at.
std::string CText(const std::string& s, size_t at, size_t n)
{
    std::string out;
    for (size_t k = at; k < at + n && k < s.size() && s[k]; ++k)
        out.push_back(s[k]);
    return out;
}

// A text of the scale for a decoded line, quoted and cut to max bytes; the
// line is escaped as a whole when it is done (Handle).
std::string Shown(const std::string& cp1251, size_t max = 40)
{
    // The cut is made while the text is still cp1251, where a character is one byte, so it cannot
    // split a letter.
    return "\"" + (cp1251.size() > max ? cp1251.substr(0, max) + "..." : cp1251) + "\"";
}

// Integer arithmetic only: 12000 gives "120.00" and 5 gives "0.05".
std::string Money(uint32_t hundredths)
{
    return Fmt("%u.%02u", hundredths / 100, hundredths % 100);
}

// The check byte of the text frames, taken over the body alone, without header or colon. An empty
// range gives 0.
uint8_t Xor(const std::string& s, size_t from, size_t to)
{
    uint8_t x = 0;
    for (size_t k = from; k < to && k < s.size(); ++k)
        x ^= static_cast<uint8_t>(s[k]);
    return x;
}

// The explicit length 4 keeps the zero bytes; built from the bare literal, the string would end
// after its first byte.
std::string Accept40(char table)
{
    return BinaryFrame('G', table, 0, std::string("\x01\x00\x00\x00", 4));
}

// The answer carries one letter as its data: 'b' goes out for a key or record that is not held,
// 'T' for a record of a wrong or too large size, '_' for an ingredient part on a model without
// them.
std::string Refuse40(char table, char letter)
{
    return BinaryFrame('N', table, 0, std::string(1, letter));
}

// The first four bytes of the request name what is answered: a write that begins with W02A gets
// "W02A:O".
std::string AcceptText(const std::string& req)
{
    return req.substr(0, 4) + ":O\r\n";
}

// The same four bytes, then the code in two hex digits, as in "W02A:E84".
std::string RefuseText(const std::string& req, uint8_t code)
{
    return req.substr(0, 4) + Fmt(":E%02X\r\n", code);
}

std::string DescribeProduct(const Product& p)
{
    // A fixed price, when there is one, takes the place of the ordinary price. The fields below
    // are added only when they hold something, to keep the line short.
    std::string s = Fmt("product PLU %u dept %u type %u price %s", p.plu, p.dept, p.type,
                        Money(p.priceFix ? p.priceFix : p.price).c_str());
    if (p.priceFix)
        s += " (fixed)";
    if (p.tare)
        s += Fmt(" tare %u", p.tare);
    if (p.shelfLife)
        s += Fmt(" shelf life %u days", p.shelfLife);
    s += " name " + Shown(p.name1);
    if (!p.name2.empty())
        s += " / " + Shown(p.name2);
    if (!p.image.empty())
        s += " image " + Shown(p.image);
    if (!p.ingredients.empty())
        s += Fmt(" ingredients %zu chars", p.ingredients.size());
    return s;
}

// The keys of a table that hold a value, "key=value" in key order, key 1
// first; at most most of them, then "...".
std::string KeysSet(const std::vector<uint32_t>& keys, size_t most)
{
    std::string out;
    size_t shown = 0;
    for (size_t k = 0; k < keys.size(); ++k) {
        if (!keys[k])
            continue;
        // The limit is tested only when a further set key turns up, so the dots mean that
        // something was left out: with a limit of 12, twelve set keys print without dots and a
        // thirteenth brings them.
        if (shown++ == most) {
            out += " ...";
            break;
        }
        out += Fmt(" %zu=%u", k + 1, keys[k]);
    }
    return out;
}

size_t KeysCount(const std::vector<uint32_t>& keys)
{
    size_t n = 0;
    for (uint32_t v : keys)
        n += v != 0;
    return n;
}

// The function codes of a key layout table: "position=code" for each
// 16-bit word that is not 0xFFFF, at most most of them.
std::string LayoutSet(const std::string& layout, size_t most)
{
    std::string out;
    size_t shown = 0;
    // The position printed is a byte offset, so it goes 0, 2, 4. An odd last byte is left out. A
    // code of 0 is printed, as 0xFFFF alone marks an empty place.
    for (size_t at = 0; at + 1 < layout.size(); at += 2) {
        const uint32_t code = GetLE(layout, at, 2);
        if (code == 0xFFFF)
            continue;
        if (shown++ == most) {
            out += " ...";
            break;
        }
        out += Fmt(" %zu=%u", at, code);
    }
    return out;
}

// How many keys each model's table has.
const size_t kKeys40 = 144;
// A key takes four bytes on the wire: this table is a body of 640 bytes, while the binary one is 4
// + 4 * 144 = 580 with its number and type in front.
const size_t kKeys20 = 160;

} // namespace

// The model decides the protocol everywhere below: up to 3 means binary frames, from 4 on text
// frames.
Protocol::Protocol(int model) : m_model(model) {}

// For writing: makes the table on first use, filled with zeros, and returns a reference into the
// kept tables. Reads go through KeysHeld, so that asking for a table does not create one that
// StateText would list.
std::vector<uint32_t>& Protocol::Keys(uint32_t table, size_t count)
{
    std::vector<uint32_t>& keys = m_keyTables[table];
    keys.resize(count, 0);
    return keys;
}

// Returns a copy, or count zeros for a table that was never written.
std::vector<uint32_t> Protocol::KeysHeld(uint32_t table, size_t count) const
{
    auto it = m_keyTables.find(table);
    return it != m_keyTables.end() ? it->second : std::vector<uint32_t>(count, 0);
}

// Gives the length of the first whole message at the start of buf, or 0 while more bytes are
// needed. Bytes beyond that length belong to the next message.
size_t Protocol::Complete(const std::string& buf) const
{
    const size_t n = buf.size();
    if (n >= 10 && (buf[0] == 'R' || buf[0] == 'W') && buf[6] == ',' && buf[9] == ':') {
        size_t stated = 13 + GetLE(buf, 7, 2);
        if (n >= stated)
            return stated;
        // A record of the ingredient parts states more than it carries: it
        // is whole at its CR when the sum before it matches.
        if (n >= 13 && buf[n - 1] == '\r' && buf[n - 3] == ':' &&
            Sum8(buf, 2, n - 2) == static_cast<uint8_t>(buf[n - 2]))
            return n;
        // Stops here and does not fall through to the text rules: the data of an unfinished binary
        // frame may hold a colon or a line feed, which would be taken for the end of a text
        // message.
        return 0;
    }
    size_t colon = buf.find(':');
    size_t lf = buf.find('\n');
    // A colon before any line feed marks a write with a stated length, whose body may itself hold
    // line feeds. Otherwise the message is a command that ends at its line feed.
    if (colon != std::string::npos && (lf == std::string::npos || colon < lf)) {
        // The last 'L' before the colon starts the length, in hex. "W04F0715,0000L0280:" has its
        // colon at 18 and a body of 0x280 = 640 bytes, so the whole is 18 + 1 + 640 + 1 = 660 with
        // the check byte.
        size_t l = buf.rfind('L', colon);
        if (l != std::string::npos && l + 1 < colon) {
            long body = Hex(buf, l + 1, colon - l - 1);
            if (body >= 0) {
                size_t total = colon + 1 + static_cast<size_t>(body) + 1;
                return n >= total ? total : 0;
            }
        }
    }
    if (lf != std::string::npos)
        return lf + 1;
    return 0;
}

// Takes one whole message, as Complete measures it, puts its decoded form in line and returns the
// bytes to send back. An empty answer means the scale stays silent.
std::string Protocol::Handle(const std::string& request, std::string& line)
{
    // The minimum of 13 is the size of a frame without data; HandleBinary subtracts 13 from the
    // size and would wrap round on anything shorter.
    const bool binary = request.size() >= 13 && (request[0] == 'R' || request[0] == 'W') && request[6] == ',' &&
                        request[9] == ':';
    // A scale speaks one protocol: a frame of the other one is nothing it
    // knows, so it keeps nothing of it and stays silent, as a scale of
    // another kind is to the driver.
    std::string answer;
    if (binary && m_model >= 4)
        line = Fmt("binary frame '%c%c' on a text-frame scale: kept nothing, no answer", request[0], request[1]);
    else if (!binary && m_model <= 3)
        line = "text frame " + Shown(request.substr(0, 12)) + " on a binary-frame scale: kept nothing, no answer";
    else
        answer = binary ? HandleBinary(request, line) : HandleText(request, line);
    // The one place where the line is escaped. The handlers put raw cp1251 into it; escaping there
    // too would double each backslash.
    line = Escaped(line);
    return answer;
}

// ------------------------------------------------------------ binary frames

std::string Protocol::HandleBinary(const std::string& req, std::string& line)
{
    const char command = req[0];
    const char table = req[1];
    const uint32_t record = GetLE(req, 2, 4);
    // The stated length and the data really received can differ, since Complete also lets through
    // frames that state more than they carry. Branches that need a full record compare the two.
    const size_t stated = GetLE(req, 7, 2);
    const std::string data = req.substr(10, req.size() - 13);

    if (command == 'R' && table == 'N') {
        std::string d;
        d.push_back(1); // loaded
        d.push_back(1); // stable
        d.push_back(0); // tare
        d.append(5, '\0');
        // The price is 0 until a product has been written, and again once that product is deleted.
        // The count test comes first because at() throws on a missing key.
        uint32_t price = m_lastPlu && m_products.count(m_lastPlu) ? m_products.at(m_lastPlu).price : 0;
        PutLE(d, 0, 4);
        PutLE(d, static_cast<uint32_t>(m_weight), 4);
        PutLE(d, price, 4);
        // The price is for 1000 g: 12000 at 500 g costs 6000. The product is formed in 64 bits, as
        // 100000 * 50000 already exceeds 32.
        PutLE(d, static_cast<uint32_t>(static_cast<uint64_t>(price) * static_cast<uint32_t>(m_weight) / 1000), 4);
        PutLE(d, m_lastPlu, 4);
        PutLE(d, 1, 2);
        line = Fmt("status read => weight %d g, stable", m_weight);
        return BinaryFrame('W', 'N', 0, d);
    }
    if (command == 'R' && table == 'V') {
        std::string d(16, '\0');
        d[6] = 21; // 2.1
        d[8] = 5;
        d[14] = m_model == 2 ? 'S' : 'D';
        d[15] = 'T';
        line = "version read => " + std::string(m_model == 2 ? "ST" : "DT") + " 2.1.5";
        return BinaryFrame('W', 'V', 0, d);
    }
    if (command == 'R' && table == 'P') {
        uint32_t num = GetLE(data, 0, 4);
        std::string d;
        PutLE(d, num, 4);
        auto it = m_parameters.find(num);
        // A parameter written as text goes back as text; a number, or one never set, goes back as
        // four bytes. The flag is looked up only for a parameter that exists, so a read adds no
        // entry to the flags.
        if (it != m_parameters.end() && !m_numberParameters[num]) {
            d += it->second;
        } else {
            // Only parameters flagged as numbers are converted here, and the write branch stores
            // those with std::to_string, so stoul finds digits.
            uint32_t v = it != m_parameters.end() ? static_cast<uint32_t>(std::stoul(it->second)) : 0;
            PutLE(d, v, 4);
        }
        line = Fmt("parameter %u read", num);
        return BinaryFrame('W', 'P', 0, d);
    }
    if (command == 'R' && table == 'L') {
        uint32_t key = GetLE(data, 0, 4);
        auto k = m_keys.find(key);
        // Both lookups are needed: deleting a single product removes it from m_products but leaves
        // its key in m_keys.
        if (k == m_keys.end() || !m_products.count(k->second)) {
            line = Fmt("product read key %u => no such product", key);
            return Refuse40('L', 'b');
        }
        const Product& p = m_products.at(k->second);
        std::string d;
        PutLE(d, key, 4);
        // The answer is the key followed by the record as the write below kept it: the 147 fixed
        // bytes, the ingredients and a closing NUL.
        d += p.record;
        line = Fmt("product read key %u => PLU %u", key, p.plu);
        return BinaryFrame('W', 'L', 0, d);
    }
    if (command == 'R' && table == 'K' && data.size() == 4) {
        // The key table of the number and type asked for, after them.
        const uint32_t number = GetLE(data, 0, 2), type = GetLE(data, 2, 2);
        // Number and type share one map key, the number in the upper 16 bits: table 1 of type 2 is
        // 65538. StateText takes them apart again.
        const std::vector<uint32_t> keys = KeysHeld(number << 16 | type, kKeys40);
        std::string d = data;
        for (uint32_t v : keys)
            PutLE(d, v, 4);
        line = Fmt("key table %u/%u read => %zu keys, %zu set", number, type, keys.size(), KeysCount(keys));
        return BinaryFrame('W', 'K', 0, d);
    }
    // Catches the reads not answered above, including a key table read whose data is not four
    // bytes. After it only writes remain, as Handle passes on no command but 'R' and 'W'.
    if (command == 'R') {
        line = Fmt("read '%c%c' => no data", command, table);
        return Refuse40(table, 'b');
    }
    if (table == 'K') {
        // Checked before Keys is called, so a refused write neither creates nor changes a table.
        if (stated != data.size() || data.size() != 4 + 4 * kKeys40) {
            line = Fmt("key table write of %zu bytes => refused (a table is %zu)", data.size(), 4 + 4 * kKeys40);
            return Refuse40('K', 'T');
        }
        const uint32_t number = GetLE(data, 0, 2), type = GetLE(data, 2, 2);
        std::vector<uint32_t>& keys = Keys(number << 16 | type, kKeys40);
        for (size_t k = 0; k < keys.size(); ++k)
            keys[k] = GetLE(data, 4 + 4 * k, 4);
        line = Fmt("key table %u/%u written: %zu keys, %zu set:", number, type, keys.size(), KeysCount(keys)) +
               KeysSet(keys, 12) + " => accepted";
        return Accept40('K');
    }

    // Writes.
    if (table == 'L' && data.size() == 6) {
        // Six bytes of data mean a deletion, where a product record has at least 147. Department 0
        // with PLU 0 stands for all products. Deleting a product that is not there is accepted and
        // counted as well.
        uint32_t dept = GetLE(data, 0, 2);
        uint32_t plu = GetLE(data, 2, 4);
        ++m_deletes;
        if (dept == 0 && plu == 0) {
            m_products.clear();
            m_keys.clear();
            line = "delete all products => accepted";
        } else {
            m_products.erase(plu);
            line = Fmt("delete product dept %u PLU %u => accepted", dept, plu);
        }
        return Accept40('L');
    }
    if (table == 'L') {
        // The fixed part is 147 bytes. This test keeps the single bytes read below within the
        // data, and substr(147) from throwing; at exactly 147 the ingredients are empty.
        if (data.size() < 147) {
            line = "product record too short => refused";
            return Refuse40('L', 'T');
        }
        Product p;
        p.dept = GetLE(data, 0, 2);
        p.plu = GetLE(data, 2, 4);
        p.type = static_cast<uint8_t>(data[6]);
        p.name1 = CText(data, 7, 40);
        p.name2 = CText(data, 47, 40);
        p.group = GetLE(data, 92, 2);
        p.label = GetLE(data, 94, 2);
        p.code = GetLE(data, 105, 4);
        // Byte 112 says which price the four bytes at 113 are; the other price field is left as it
        // was.
        if (data[112])
            p.priceFix = GetLE(data, 113, 4);
        else
            p.price = GetLE(data, 113, 4);
        p.tare = GetLE(data, 121, 4);
        p.shelfLife = GetLE(data, 135, 4);
        std::string text = data.substr(147);
        // The closing NUL is taken off before the text is measured against the limits, and put
        // back when the record is stored.
        bool partsForm = !text.empty() && text.back() == '\0';
        if (partsForm)
            text.pop_back();
        // This model takes the whole text in one record, so the stated length must be exact; 300
        // characters pass and 301 are refused.
        if (m_model == 2 && (stated != data.size() || text.size() > 300)) {
            line = Fmt("product PLU %u with %zu ingredient characters => refused (this scale holds 300)", p.plu,
                       text.size());
            return Refuse40('L', 'T');
        }
        // The limit holds for the first part only: further parts arrive in 'l' frames and are
        // appended.
        if (m_model == 3 && text.size() > 450) {
            line = Fmt("product PLU %u with a first part of %zu characters => refused", p.plu, text.size());
            return Refuse40('L', 'T');
        }
        p.ingredients = text;
        p.record = data.substr(0, 147) + text + std::string(1, '\0');
        // Product reads and ingredient parts name a product by this key: department 2 with PLU 15
        // is 2000015. Products themselves are kept by PLU alone, so the same PLU written for
        // another department replaces the first, and both keys then lead to it.
        m_keys[p.dept * 1000000u + p.plu] = p.plu;
        m_products[p.plu] = p;
        m_lastPlu = p.plu;
        line = DescribeProduct(p) + " => accepted";
        return Accept40('L');
    }
    if (table == 'l') {
        if (m_model == 2) {
            line = "ingredient part on a scale without parts => refused";
            return Refuse40('l', '_');
        }
        uint32_t key = GetLE(data, 0, 4);
        // The size test stops the subtraction from wrapping round when the data is shorter than
        // the key.
        std::string part = CText(data, 4, data.size() > 4 ? data.size() - 4 : 0);
        auto k = m_keys.find(key);
        if (k == m_keys.end() || !m_products.count(k->second)) {
            line = Fmt("ingredient part %u for unknown key %u => refused", record, key);
            return Refuse40('l', 'b');
        }
        Product& p = m_products[k->second];
        // Parts are joined in the order they come, after the first part that the product record
        // brought, so the record has to be written before them.
        p.ingredients += part;
        line = Fmt("ingredient part %u of PLU %u, %zu characters (now %zu) => accepted", record, p.plu, part.size(),
                   p.ingredients.size());
        return Accept40('l');
    }
    if (table == 'P') {
        uint32_t num = GetLE(data, 0, 4);
        // Eight stated bytes are the parameter's number and a four-byte value. Any other length is
        // a text, kept up to its first NUL. The flag set here decides the form in which a later
        // read answers.
        if (stated == 8) {
            m_parameters[num] = std::to_string(GetLE(data, 4, 4));
            m_numberParameters[num] = true;
        } else {
            m_parameters[num] = CText(data, 4, data.size() - 4);
            m_numberParameters[num] = false;
        }
        line = Fmt("parameter %u := %s => accepted", num, Shown(m_parameters[num]).c_str());
        return Accept40('P');
    }
    uint32_t number = GetLE(data, 0, 4);
    // Tables without rules of their own are kept raw, under a key such as "WX/5" for table X,
    // number 5. A second write with the same number replaces the first.
    m_tables[Fmt("%c%c/%u", command, table, number)] = data;
    line = Fmt("table '%c' record %u, %zu bytes %s => accepted", table, number, data.size(),
               Shown(CText(data, 4, data.size() > 4 ? data.size() - 4 : 0)).c_str());
    return Accept40(table);
}

// -------------------------------------------------------------- text frames

std::string Protocol::TextStatus() const
{
    uint32_t price = m_lastPlu && m_products.count(m_lastPlu) ? m_products.at(m_lastPlu).price : 0;
    uint32_t total = static_cast<uint32_t>(static_cast<uint64_t>(price) * static_cast<uint32_t>(m_weight) / 1000);
    // The numbers are padded with zeros to a fixed width, so a weight of 500 goes out as W=000500.
    return Fmt("I60:LO=1.S=1.W=%06d.N=%06u.P=%07u.Z=%07u.D=01.w=0.p=0.\r\n", m_weight, m_lastPlu, price, total);
}

// Builds the record as a write frame: header with the body's length in hex, body, check byte. A
// number without a stored name gets the default one, so each category can be read.
std::string Protocol::Category(uint32_t number) const
{
    auto it = m_categories.find(number);
    std::string name = it != m_categories.end() ? it->second : std::string("Fruit and vegetables");
    // The name field stands in the record's second half.
    std::string body = Fmt("B=1.I=%04u.C=", number);
    // The name's length stands before it in two hex digits: the 20 characters of the default name
    // give ".P=14.".
    std::string tail = Fmt(".P=%02X.", static_cast<unsigned>(name.size())) + name;
    // Zeros added to the C field push the name back until its marker is in the second half and the
    // record is long enough. The default name needs none (31 >= 56 / 2, and 56 >= 54); a name of
    // 40 characters needs 13, giving 44 >= 89 / 2.
    for (;;) {
        size_t n = 16 + body.size() + tail.size() + 1;
        size_t p = 16 + body.size() + 2; // the '=' of ".P="
        if (p >= n / 2 && n >= 54)
            break;
        body.push_back('0');
    }
    body += tail;
    std::string f = Fmt("W32F08,%04uL%04X:", number, static_cast<unsigned>(body.size())) + body;
    f.push_back(static_cast<char>(Xor(body, 0, body.size())));
    return f;
}

// Tells writes from commands by the same rule as Complete: a colon before any line feed goes to
// TextWrite, everything else is matched as a command line without its line feed.
std::string Protocol::HandleText(const std::string& req, std::string& line)
{
    size_t colon = req.find(':');
    size_t lf = req.find('\n');
    if (colon != std::string::npos && (lf == std::string::npos || colon < lf))
        return TextWrite(req, colon, line);

    std::string cmd = req.substr(0, lf == std::string::npos ? req.size() : lf);
    if (cmd == "I60A60") {
        line = Fmt("status read => weight %d g, stable", m_weight);
        return TextStatus();
    }
    if (cmd == "I00A023") {
        const char* version = m_model == 5 ? "SIM-VX60W 2.01" : "SIM-VX20 1.07";
        line = std::string("version read => ") + version;
        return std::string("I00:F=0001") + version + ".=\r\n";
    }
    if (cmd.compare(0, 7, "R32F08,") == 0) {
        uint32_t number = static_cast<uint32_t>(std::strtoul(cmd.c_str() + 7, nullptr, 10));
        if (m_model != 5) {
            line = Fmt("category %u read => this scale keeps no categories", number);
            return "R32:E80\r\n";
        }
        line = Fmt("category %u read", number);
        return Category(number);
    }
    if (cmd.compare(0, 4, "R85A") == 0) {
        long num = Hex(cmd, 4, cmd.size() - 4);
        auto it = m_parameters.find(static_cast<uint32_t>(num));
        std::string value = it != m_parameters.end() ? it->second : "0";
        // A parameter never set reads as "0", which makes the body "D=01.0", stated as L0006, with
        // the check byte 0x66.
        std::string body = Fmt("D=%02X.", static_cast<unsigned>(value.size())) + value;
        std::string f = Fmt("W85A%04lX,0001L%04X:", num, static_cast<unsigned>(body.size())) + body;
        f.push_back(static_cast<char>(Xor(body, 0, body.size())));
        line = Fmt("parameter %ld read => %s", num, Shown(value).c_str());
        return f;
    }
    if (cmd.compare(0, 7, "R21F08,") == 0) {
        // Writes are stored under their header up to the length's 'L', so a read turns its own
        // header into the start of such a key.
        std::string key = "W21F08," + cmd.substr(7);
        auto it = m_tables.end();
        // The search compares only the beginning of each key and does not stop at a match, so the
        // last match in the map's order is the one returned.
        for (auto t = m_tables.begin(); t != m_tables.end(); ++t)
            if (t->first.compare(0, key.size(), key) == 0)
                it = t;
        if (it == m_tables.end()) {
            line = "barcode rule " + cmd.substr(7) + " read => none";
            return "R21:E82\r\n";
        }
        line = "barcode rule " + cmd.substr(7) + " read";
        return it->first + "L:" + it->second;
    }
    if (cmd == "R04F15,0000" && m_model == 4) {
        // The key table: the values from byte 19 of a data frame.
        const std::vector<uint32_t> keys = KeysHeld(0, kKeys20);
        std::string body;
        for (uint32_t v : keys)
            PutLE(body, v, 4);
        line = Fmt("key table read => %zu keys, %zu set", keys.size(), KeysCount(keys));
        std::string f = Fmt("W04F0715,0000L%04X:", static_cast<unsigned>(body.size())) + body;
        f.push_back(static_cast<char>(Xor(body, 0, body.size())));
        return f;
    }
    if (cmd == "C43A02") {
        m_products.clear();
        m_keys.clear();
        ++m_deletes;
        line = "delete all products and messages => accepted";
        return AcceptText(req);
    }
    if (cmd.compare(0, 7, "C43F13,") == 0) {
        // The department is two hex digits and the rest is the PLU, also in hex: "0100001F" is
        // department 1, PLU 31. The department is only logged, as products are kept by PLU.
        long dept = Hex(cmd, 7, 2);
        long plu = Hex(cmd, 9, cmd.size() - 9);
        // A PLU that cannot be read is -1, which as an unsigned number would name product
        // 4294967295, so nothing is erased for it.
        if (plu >= 0)
            m_products.erase(static_cast<uint32_t>(plu));
        ++m_deletes;
        line = Fmt("delete product dept %ld PLU %ld => accepted", dept, plu);
        return AcceptText(req);
    }
    line = "unknown command " + Shown(cmd) + " => refused";
    return RefuseText(req, 0x80);
}

// Checks the length, then the check byte, and only then looks at what is written, so a damaged
// message changes nothing that is kept.
std::string Protocol::TextWrite(const std::string& req, size_t colon, std::string& line)
{
    std::string header = req.substr(0, colon);
    size_t l = header.rfind('L');
    long length = l == std::string::npos ? -1 : Hex(header, l + 1, header.size() - l - 1);
    // The whole must be header, colon, body and one check byte. This test comes first because only
    // with the right length is the last byte known to be the check byte.
    if (length < 0 || colon + 1 + static_cast<size_t>(length) + 1 != req.size()) {
        line = "write " + Shown(header) + " with a wrong length => refused";
        return RefuseText(req, 0x84);
    }
    std::string body = req.substr(colon + 1, static_cast<size_t>(length));
    if (Xor(body, 0, body.size()) != static_cast<uint8_t>(req.back())) {
        line = "write " + Shown(header) + " with a wrong check byte => refused";
        return RefuseText(req, 0xFE);
    }
    // The length is left out of the key, so that a later write of the same record replaces the
    // earlier one even when its body has another size.
    std::string key = header.substr(0, l);

    if (header.compare(0, 4, "W02A") == 0) {
        long plu = Hex(header, 4, 5);
        // Starts from the product already held, so a write with only some fields, such as a new
        // price, leaves the others as they were.
        Product p = m_products.count(static_cast<uint32_t>(plu)) ? m_products[static_cast<uint32_t>(plu)] : Product();
        bool full = false;
        size_t pos = 0;
        // A field is "F=", the id, a separator, the type, a separator, the width, a colon and the
        // value. "F=0A.53,05:Apple" sets name1 to five bytes, and the next field starts 16 bytes
        // on. A field that does not parse ends the loop; those before it still count.
        while (pos + 10 <= body.size() && body.compare(pos, 2, "F=") == 0) {
            long id = Hex(body, pos + 2, 2);
            long type = Hex(body, pos + 5, 2);
            size_t c = body.find(':', pos + 8);
            if (id < 0 || type < 0 || c == std::string::npos)
                break;
            std::string width = body.substr(pos + 8, c - pos - 8);
            // Type 0x53 gives its width in hex, the others in decimal: "10" is 16 bytes for the
            // first and 10 for the rest.
            size_t n = type == 0x53 ? static_cast<size_t>(Hex(width, 0, width.size()))
                                    : static_cast<size_t>(std::strtoul(width.c_str(), nullptr, 10));
            if (c + 1 + n > body.size())
                break;
            std::string v = body.substr(c + 1, n);
            // Computed for text fields too, but used only by the numeric cases; four bytes are the
            // most a number can take.
            uint32_t num = GetLE(v, 0, static_cast<unsigned>(n > 4 ? 4 : n));
            switch (id) {
            // The department field marks a full record as opposed to a change of single fields.
            case 0x01: p.dept = num; full = true; break;
            case 0x02: p.plu = num; break;
            case 0x04: p.type = num; break;
            case 0x06: p.price = num; break;
            case 0x09: p.group = num; break;
            case 0x0A: p.name1 = v; break;
            case 0x0B: p.code = num; break;
            case 0x0D: p.tare = num; break;
            case 0x10: p.shelfLife = num; break;
            case 0x1E: p.name2 = v; break;
            case 0x50: p.label = num; break;
            case 0x5B: p.priceFix = num; break;
            case 0x65: p.image = v; break;
            default: break;
            }
            pos = c + 1 + n;
        }
        // A full record drops the old ingredients, as their new pieces come in W46A writes after
        // it; without this the new text would follow the old. A partial write keeps them.
        if (full) {
            p.ingredients.clear(); // pieces follow
            m_lastPlu = p.plu;
        }
        m_products[p.plu] = p;
        line = DescribeProduct(p) + " => accepted";
        return AcceptText(req);
    }
    if (header.compare(0, 4, "W46A") == 0) {
        long plu = Hex(header, 4, 5);
        // X=nn.A=hhhh.D=hhhh. then the piece
        long index = body.size() >= 19 ? std::strtol(body.substr(2, 2).c_str(), nullptr, 10) : -1;
        // Hex returns -1 past the end of a short body, so these need no size test of their own;
        // the check below refuses the message.
        long total = Hex(body, 7, 4);
        long n = Hex(body, 14, 4);
        // The three fields before the piece take 5 + 7 + 7 = 19 bytes, and the piece must fill the
        // rest of the body exactly.
        if (index < 0 || total < 0 || n < 0 || body.size() != 19 + static_cast<size_t>(n) ||
            !m_products.count(static_cast<uint32_t>(plu))) {
            line = Fmt("ingredient piece for PLU %ld malformed or unknown => refused", plu);
            return RefuseText(req, 0x82);
        }
        Product& p = m_products[static_cast<uint32_t>(plu)];
        // Piece 0 starts the text anew, so sending all the pieces again does not double it. The
        // total is only logged.
        if (index == 0)
            p.ingredients.clear();
        p.ingredients += body.substr(19);
        line = Fmt("ingredient piece %ld of PLU %ld: %ld of %ld bytes (now %zu) => accepted", index, plu, n, total,
                   p.ingredients.size());
        return AcceptText(req);
    }
    if (header.compare(0, 4, "W85A") == 0) {
        long num = Hex(header, 4, 4);
        long n = Hex(body, 2, 2);
        // The value starts after the five bytes of "D=nn."; anything in the body beyond the stated
        // length is ignored.
        if (body.compare(0, 2, "D=") != 0 || n < 0 || body.size() < 5 + static_cast<size_t>(n)) {
            line = "parameter write malformed => refused";
            return RefuseText(req, 0x82);
        }
        m_parameters[static_cast<uint32_t>(num)] = body.substr(5, static_cast<size_t>(n));
        line = Fmt("parameter %ld := %s => accepted", num, Shown(m_parameters[static_cast<uint32_t>(num)]).c_str());
        return AcceptText(req);
    }
    if (key == "W04F0715,0000" && m_model == 4) {
        // Refused before Keys is called, so the table held stays as it was.
        if (body.size() != 4 * kKeys20) {
            line = Fmt("key table write of %zu bytes => refused (a table is %zu)", body.size(), 4 * kKeys20);
            return RefuseText(req, 0x82);
        }
        std::vector<uint32_t>& keys = Keys(0, kKeys20);
        for (size_t k = 0; k < keys.size(); ++k)
            keys[k] = GetLE(body, 4 * k, 4);
        line = Fmt("key table written: %zu keys, %zu set:", keys.size(), KeysCount(keys)) + KeysSet(keys, 12) +
               " => accepted";
        return AcceptText(req);
    }
    if (key == "W04F070A,0000" && m_model == 4) {
        if (body.size() != 512) {
            line = Fmt("key layout write of %zu bytes => refused (a layout is 512)", body.size());
            return RefuseText(req, 0x82);
        }
        m_keyLayout = body;
        line = "key layout written, function codes (byte=code):" + LayoutSet(body, 12) + " => accepted";
        return AcceptText(req);
    }
    // Only the name is taken out here, for Category to answer with. The write then goes on to the
    // general case, so the whole record is kept among the tables as well.
    if (header.compare(0, 7, "W32F08,") == 0 && m_model == 5) {
        uint32_t number = static_cast<uint32_t>(std::strtoul(header.c_str() + 7, nullptr, 10));
        long n = Hex(body, 2, 2);
        if (body.compare(0, 2, "P=") == 0 && n >= 0 && body.size() >= 5 + static_cast<size_t>(n))
            m_categories[number] = body.substr(5, static_cast<size_t>(n));
    }
    m_tables[key] = body;
    // Text letter fields for the line: L=nn.text
    std::string shown;
    // This loop only builds the log line; the body is already stored, and a part that does not fit
    // the pattern just ends the listing.
    for (size_t k = 0; k + 5 <= body.size();) {
        if (body[k + 1] != '=') {
            break;
        }
        size_t dot = body.find('.', k + 2);
        if (dot == std::string::npos)
            break;
        long n = Hex(body, k + 2, dot - k - 2);
        // Exactly two hex digits with that many bytes after the dot are the length of a text:
        // "C=05.Apple" shows as C="Apple", and dots inside the text do not split it. "I=0001." has
        // four digits and is shown as it stands, as is field B whatever its digits.
        if (n >= 0 && dot - k - 2 == 2 && dot + 1 + static_cast<size_t>(n) <= body.size() && body[k] != 'B') {
            shown += std::string(1, body[k]) + "=" + Shown(body.substr(dot + 1, static_cast<size_t>(n))) + " ";
            k = dot + 1 + static_cast<size_t>(n);
        } else {
            shown += body.substr(k, dot - k + 1) + " ";
            k = dot + 1;
        }
    }
    line = "table " + key + " " + shown + "=> accepted";
    return AcceptText(req);
}

// -------------------------------------------------------------------- state

std::string Protocol::Summary() const
{
    // The deletions counted are requests, so one that removed nothing is included and deleting
    // everything counts once.
    return Fmt("kept %zu products, %zu setup parameters, %zu table records, %zu categories; %u deletions",
               m_products.size(), m_parameters.size(), m_tables.size(), m_categories.size(), m_deletes);
}

// Writes one line for each thing kept. Free texts pass through Escaped so that a line feed in a
// name cannot break the format. For tables only the size is given.
std::string Protocol::StateText() const
{
    std::ostringstream out;
    out << "model " << m_model << "\n";
    for (const auto& it : m_products) {
        const Product& p = it.second;
        out << "product plu=" << p.plu << " dept=" << p.dept << " type=" << p.type << " price=" << p.price
            << " pricefix=" << p.priceFix << " tare=" << p.tare << " shelflife=" << p.shelfLife
            << " ingredients=" << p.ingredients.size() << " image=" << Escaped(p.image) << " name=" << Escaped(p.name1)
            << "\n";
    }
    for (const auto& it : m_parameters)
        out << "parameter " << it.first << "=" << Escaped(it.second) << "\n";
    for (const auto& it : m_tables)
        out << "table " << Escaped(it.first) << " " << it.second.size() << " bytes\n";
    // Every key that holds a value, "key=value".
    for (const auto& it : m_keyTables) {
        out << "keys";
        if (m_model <= 3)
            out << " " << (it.first >> 16) << "/" << (it.first & 0xFFFF);
        // The limit is the table's own size, so the list is never cut here, unlike in the log line
        // of a write.
        out << KeysSet(it.second, it.second.size()) << "\n";
    }
    // A layout that was never written leaves no line. The limit is its size in bytes, twice the
    // number of its words, so all codes are listed.
    if (!m_keyLayout.empty())
        out << "key layout" << LayoutSet(m_keyLayout, m_keyLayout.size()) << "\n";
    return out.str();
}

} // namespace sim
