// Access of the fuzz targets to the device class's private members.
#pragma once
#include "support/TestAccess.h"

// Reaches the private members through the kAccessFuzz specialization: state is set straight in the
// device's fields, and answers and texts go to the parsers as plain buffers.
template <>
struct CQorScaleMkTestAccess<qortest::kAccessFuzz> {
    using D = CQorScaleMk;
    using T40 = D::TransactionData::Trans40TAG;
    using T20 = D::TransactionData::Trans20TAG;

    static void Close(D& d) { d.Close(); }
    static void ClearErrors(D& d)
    {
        d.ErrorReset(true);
        d.ErrorAccumClear();
        d.AccumDataClear();
    }
    // A bare field write with no exchange, so CheckResult can be tried under a chosen protocol
    // without a scale.
    static void SetModelInUse(D& d, eModels m) { d.m_eModel = m; }

    // The code is written only on refusal: check_result.cpp presets -1 and expects it kept on
    // acceptance, 0 to 255 otherwise.
    static bool CheckResult(D& d, const uint8_t* a, int n, int* code) { return d.CheckResult(a, n, code); }
    static bool Patch40Answer(D& d, const uint8_t* a, int n, uint8_t* l) { return d.Patch40Answer(a, n, l); }
    // A static member, like the parsers below, so no device is passed.
    static bool KeyListParse(const char* list, uint32_t* keys, unsigned count, uint32_t* good, uint32_t* bad,
                             char* items, unsigned size)
    {
        return D::KeyListParse(list, keys, count, good, bad, items, size);
    }
    static bool TrnParse40(const uint8_t* m, unsigned n, T40* out) { return D::TrnParse40(m, n, out); }
    static bool TrnParse20(const uint8_t* m, unsigned n, T20* out) { return D::TrnParse20(m, n, out); }
    static void XmlScan(const char* text, size_t length, D::XmlEventFunc onEvent, void* context)
    {
        D::XML_Scan(text, length, onEvent, context);
    }
    // Gives the pointer as held now; a later change in the device does not reach the caller's
    // copy.
    static TrnListener* Listener(D& d) { return d.m_pTrnListener; }
};
using FuzzAccess = CQorScaleMkTestAccess<qortest::kAccessFuzz>;
