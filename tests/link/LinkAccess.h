/*
 * Lets the tests call the inner steps of CQorScaleMk one at a time: opening, writing, reading,
 * judging answers, and keeping errors. Apart from SetModelInUse, which sets a field, each function
 * only forwards to the class, so the tests run its real code and all state stays in the device
 * passed in. The key type kAccessLink picks this specialization, and the tests use it under the
 * short name Link.
 */
#pragma once
#include "support/TestAccess.h"

template <>
struct CQorScaleMkTestAccess<qortest::kAccessLink> {
    using D = CQorScaleMk;
    static bool Open(D& d, const char* a, int p) { return d.Open(a, p); }
    static void Close(D& d) { d.Close(); }
    static bool DataWrite(D& d, const unsigned char* b, unsigned n) { return d.DataWrite(b, n); }
    static bool DataRead(D& d, unsigned char* b, unsigned* n) { return d.DataRead(b, n); }
    static bool GetAnswer(D& d, unsigned char* b, unsigned* n) { return d.GetAnswer(b, n); }
    /* Takes an int so that tests can also pass codes outside the table, such as 86 or -1. */
    static void ErrorSet(D& d, int code) { d.ErrorSet(static_cast<D::eErr>(code)); }
    static void ErrorReset(D& d, bool force) { d.ErrorReset(force); }
    static void ErrorAccumAdd(D& d, const char* t) { d.ErrorAccumAdd(t); }
    static void ErrorAccumClear(D& d) { d.ErrorAccumClear(); }
    static void AccumDataAdd(D& d, const char* t) { d.AccumDataAdd(t); }
    static void Wch2Ch(D& d, int code, char* out, int size) { d.Wch2Ch(code, out, size); }
    static bool CheckResult(D& d, const uint8_t* a, int n, int* code) { return d.CheckResult(a, n, code); }
    static bool Patch40Answer(D& d, const uint8_t* a, int n, uint8_t* l) { return d.Patch40Answer(a, n, l); }
    static bool FrameSend(D& d, const CDataBuff& f) { return d.FrameSend(f); }
    /* Needs no device: the frame is built only in the buffer given. */
    static void FrameBinary(CDataBuff& f, uint8_t c, uint8_t t, uint32_t r, const uint8_t* data, uint16_t n)
    {
        D::FrameBinary(f, c, t, r, data, n);
    }
    static void FileNameMake(D::DataFormatTAG f, const char* a, char* out) { D::FileNameMake(f, a, out); }
    static bool AppendData2UTF(const char* p, const char* t) { return D::AppendData2UTF(p, t); }
    static void WriteBuff2Log(D& d, const uint8_t* b, int n, const char* name) { d.WriteBuff2Log(b, n, name); }
    static void CopyBuff(D& d, const char* s, int n, char* dst, int size) { d.CopyBuff(s, n, dst, size); }
    static bool ValidPluNum(D& d, unsigned n) { return d.ValidPluNum(n); }
    static bool StrValid(D& d, const char* t) { return d.StrValid(t); }
    /* Sets the model directly, without a connection or a detection. CheckResult picks its rules by
       this field, so tests set it before judging an answer. */
    static void SetModelInUse(D& d, eModels m) { d.m_eModel = m; }
};
using Link = CQorScaleMkTestAccess<qortest::kAccessLink>;
