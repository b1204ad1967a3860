// The simulated scale's protocol engine: recognises the frames of one scale
// kind (binary frames for models 2 and 3, text frames for models 4 and 5),
// answers them the way such a scale does and keeps what it was sent.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct Product {
    uint32_t dept = 0;
    uint32_t plu = 0;
    uint32_t type = 0;
    uint32_t price = 0;
    uint32_t priceFix = 0;
    uint32_t tare = 0;
    uint32_t code = 0;
    uint32_t group = 0;
    uint32_t shelfLife = 0;
    uint32_t label = 0;
    std::string name1; // cp1251, as sent
    std::string name2;
    std::string image;
    std::string ingredients;
    std::string record; // binary models: the record's payload as sent
};

class Protocol {
public:
    explicit Protocol(int model);

    int Model() const { return m_model; }
    // Length of the complete request at the start of buf, 0 while it is
    // still incomplete.
    size_t Complete(const std::string& buf) const;
    // Answers one request (an empty answer is silence) and describes the
    // exchange in one UTF-8 line, the scale's texts in it escaped. A frame
    // of the other protocol is kept for nothing and gets no answer.
    std::string Handle(const std::string& request, std::string& line);

    // What the scale keeps.
    const std::map<uint32_t, Product>& Products() const { return m_products; }
    std::string Summary() const;
    std::string StateText() const;
    // The weight on the platform, in grams.
    void SetWeight(int32_t grams) { m_weight = grams; }

private:
    std::string HandleBinary(const std::string& req, std::string& line);
    std::string HandleText(const std::string& req, std::string& line);
    std::string TextWrite(const std::string& req, size_t colon, std::string& line);
    std::string TextStatus() const;
    std::string Category(uint32_t number) const;
    // A key table as the scale holds it, count values, 0 for every key no
    // write has set: to write into (made when missing), or to read.
    std::vector<uint32_t>& Keys(uint32_t table, size_t count);
    std::vector<uint32_t> KeysHeld(uint32_t table, size_t count) const;

    int m_model;
    int32_t m_weight = 1250;
    uint32_t m_lastPlu = 0;
    std::map<uint32_t, Product> m_products;              // by PLU number
    std::map<uint32_t, uint32_t> m_keys;                 // product key -> PLU
    std::map<uint32_t, std::string> m_parameters;        // number -> value text
    std::map<uint32_t, bool> m_numberParameters;         // number -> kept as a number (binary)
    std::map<std::string, std::string> m_tables;         // "table/record" -> data as sent
    std::map<uint32_t, std::string> m_categories;        // number -> name
    // Speed keys: the values of each key table (binary models: by its number
    // and type, number << 16 | type; model 4: its one table, 0) and model
    // 4's key layout table as written.
    std::map<uint32_t, std::vector<uint32_t>> m_keyTables;
    std::string m_keyLayout;
    uint32_t m_deletes = 0;
};

// Helpers shared by the simulator's parts.
void PutLE(std::string& out, uint32_t value, unsigned width);
uint32_t GetLE(const std::string& in, size_t at, unsigned width);
uint8_t Sum8(const std::string& frame, size_t from, size_t to);
// A binary frame: letters, record number, ',', length, ':', data, ':', sum, CR.
std::string BinaryFrame(char command, char table, uint32_t record, const std::string& data);

} // namespace sim
