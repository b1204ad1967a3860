// Support of the fuzz targets: the in-process scale that answers the
// library's requests from the fuzz input, the split of an input into its
// header and answers, and a temporary working folder.
//
// The scale is the far end of a socketpair: the device's link is the near
// end (set directly, or made by the library's own connect, which
// NoNetwork.cpp turns into such a pair). A thread answers each request
// with the next answer of the script and hangs up once the script is spent,
// so no run waits for a silence it does not ask for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/QorScaleMk.h"

namespace qorfuzz {

using Bytes = std::vector<uint8_t>;

// The separator of the answers in a fuzz input.
extern const char kSeparator[];   // "\n~~\n"
const size_t kSeparatorLength = 4;

// A fuzz input: header bytes (missing ones read as 0) and the parts that
// follow, cut at each separator; an empty part at the end is left out.
struct Input {
    Bytes header;
    std::vector<Bytes> parts;

    uint8_t Byte(size_t i) const { return i < header.size() ? header[i] : 0; }
};
Input Split(const uint8_t* data, size_t size, size_t headerBytes);

// A model in use from one header byte: the digits '0' to '5' stand for
// themselves (readable seeds), any other byte for its value modulo 6.
eModels ModelOf(uint8_t b);

// The answer every write command takes as accepted, in either protocol.
Bytes AcceptAll();

class Scale {
public:
    static Scale& Get();

    // Answers in order, one per request; an empty answer is a silence for
    // that request. Once the answers are spent the scale hangs up, unless
    // a standing answer is set, which then answers every further request.
    // Closes every connection of the previous run.
    void Play(const std::vector<Bytes>& answers, const Bytes& standing = Bytes());
    // A new connection to the scale: the near end's descriptor, or -1.
    int Connect();
    // Requests received since the last Play.
    size_t Requests() const;

private:
    Scale();
    struct State;
    State* m_state;
};

// Closes the device's link and opens a new one to the scale, as if to the
// endpoint 127.0.0.5:20304 (also written into m_ScaleConn).
void Attach(CQorScaleMk& device);

// Clears the device's error state, accumulators, settings and models, as a
// new object has them, and closes its link; the object lives on, as its
// destructor waits 300 ms.
void Fresh(CQorScaleMk& device);

// The process's device object.
CQorScaleMk& Device();

// A temporary folder of the process's own for the files a target writes.
const std::string& WorkFolder();

// Removes the library's debug files ("#Category1", "#Plu_<number>", ...,
// every name that begins with '#') from the current folder, where the
// library writes them; scripts/fuzz.sh runs each target in a folder of its
// own.
void CleanDebugFiles();

// Writes bytes to a file of the work folder; returns its path.
std::string WriteFile(const std::string& name, const uint8_t* data, size_t size);

// A copy of bytes as a NUL-terminated text on the heap, of exactly its
// size, so the sanitizer sees any read beyond it (ended at the first NUL).
struct Text {
    explicit Text(const Bytes& bytes);
    Text(const uint8_t* data, size_t size);
    ~Text();
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    char* c;
    size_t length;
};

// A heap area of exactly size bytes (at least one), filled with fill.
struct Area {
    explicit Area(size_t size, uint8_t fill = 0);
    ~Area();
    Area(const Area&) = delete;
    Area& operator=(const Area&) = delete;
    char* c;
    size_t size;
};

// Stops the run with a report when a property of the library's results
// does not hold (a finding, like a sanitizer's).
void Check(bool holds, const char* what);

// The library's NUL-terminated fields stay terminated inside their size.
void CheckTexts(CQorScaleMk& device);

} // namespace qorfuzz
