// Test access to the private members of the speed-key and label uploads.
#pragma once
#include "support/TestAccess.h"

// Opens private parts of CQorScaleMk to the speed-key and label tests under one access tag; the
// wrappers add no checks of their own.
template <>
struct CQorScaleMkTestAccess<qortest::kAccessKeysLabels> {
    using D = CQorScaleMk;
    static bool KeyFuncValid(uint16_t code) { return D::KeyFuncValid(code); }
    static bool KeyListParse(const char* list, uint32_t* keys, unsigned count, uint32_t* good, uint32_t* bad,
                             char* items, unsigned size)
    {
        return D::KeyListParse(list, keys, count, good, bad, items, size);
    }
    static bool ImageSend(D& d, const uint8_t* data, unsigned len, unsigned chunk, unsigned image, unsigned width,
                          unsigned height)
    {
        return d.ImageSend(data, len, chunk, image, width, height);
    }
    // Changes the model alone, so a test can switch models on an open link.
    static void SetModelInUse(D& d, eModels m) { d.m_eModel = m; }
    // Takes an int, so that 0 can clear an earlier error.
    static void ErrorSet(D& d, int code) { d.ErrorSet(static_cast<D::eErr>(code)); }
};
using KeysLabels = CQorScaleMkTestAccess<qortest::kAccessKeysLabels>;
