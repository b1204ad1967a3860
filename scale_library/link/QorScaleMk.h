// The scale library's device class. One CQorScaleMk object is one link to a
// label-printing scale: its endpoint and socket, its error state and text
// accumulators, the driver settings, the requested and detected model, the
// FTP session of the scale's image folder and the transaction service.
//
// This header is shared by the scale library and the host add-in.
#pragma once

#include <cstddef>
#include <cstdint>

#define QOR_API __attribute__((visibility("default")))

#include "platform/Socket.h"
#include "link/CDataBuff.h"
#include "download/ftp.h"

// Scale kinds.
enum eModels : int32_t {
    modelUnknown = 0,   // requested: detect anew every time; in use: none found
    modelAuto = 1,      // requested: detect until a model is known
    modelVX40EStat = 2, // binary frames, fixed ingredient layout
    modelVX40EDyn = 3,  // binary frames, ingredient text in parts
    modelVX20 = 4,      // text frames: VX20, VX20E
    modelVX60W = 5,     // text frames: VX60W self-service
};

struct TrnListener;
struct TrnProcessor;

// Start-up record of the socket layer, kept per device object.
struct SocketStartupTAG {
    uint32_t uiStartups;
};

class QOR_API CQorScaleMk {
    // Tests reach the private methods through specialisations of this.
    template <int Area>
    friend struct CQorScaleMkTestAccess;

public:
    // ---------------------------------------------------------------- types

    struct ConnectTAG {
        char Address[24];
        int32_t Port;
        qor::SocketHandle Handle;
    };

    struct SetupAttrsTAG {
        char ScaleIP[24];
        int32_t ScalePort;
        int32_t Timeout;
        int32_t Model;
        int32_t NoStable;
        int32_t Unit;
        int32_t DeptWeight;
        int32_t DeptPiece;
        char FileXML[260];
        int32_t RttPort;
        char RttFolder[260];
        int32_t DataFormat;
    };

    struct ResultDataTAG {
        bool Executed;
        uint32_t Good;
        uint32_t Bad;
        char Text[1024];
    };

    enum DataFormatTAG : int32_t {
        fmtText = 0,
        fmtCSV = 1,
        fmtXML = 2,
    };

    enum eErr : int32_t {
        errNone = 0,
        errNoEndpoint = 1,
        errSocketLibrary = 2,
        errAddress = 3,
        errSocketCreate = 4,
        errAlreadyConnected = 5,
        errNoLink = 6,
        errLinkLost = 7,
        errSocketWrite = 32,
        errUnknownModel = 33,
        errNotSupported = 34,
        errNumberRange = 35,
        errDataHeader = 36,
        errDirectMemoryFull = 37,
        errMemoryExhausted = 38,
        errUnknownDataType = 39,
        errDataCorrupt = 40,
        errNoData = 41,
        errDataEnded = 42,
        errUnknownCode40 = 43,
        errNotSupported44 = 44,
        errValueRange = 45,
        errNoAccess = 46,
        errDataMismatch = 47,
        errTooFew = 48,
        errTooMany = 49,
        errMemoryEnded = 50,
        errChecksum = 51,
        errUnknownCode = 52,
        errNotSupported53 = 53,
        errNoDataFormat = 54,
        errProductLoad = 55,
        errValueConvert = 56,
        errShelfLifeFormat = 57,
        errImageName = 58,
        errUnstable = 59,
        errNotSupported60 = 60,
        errSetupValue = 61,
        errIngredientTooLong = 62,
        errFileNotFound = 63,
        errBarcodeRule20 = 65,
        errBarcodeRule59 = 66,
        errBarcodeType = 67,
        errBarcodeName = 68,
        errSaleMsgNumber = 69,
        errScrollMsgNumber = 70,
        errOriginNumber = 71,
        errTareValue = 72,
        errSetupRead = 73,
        errKeyboardLoad = 74,
        errKeyFunction = 75,
        errKeyCount = 76,
        errClerkCode = 77,
        errClerkLevel = 78,
        errImageUpload = 79,
        errLabelFormat = 80,
        errImageTooLarge = 81,
        errDateFormat = 82,
        errTimeFormat = 83,
        errRttPort = 84,
        errXmlMemory = 85,
    };

    // Scale status (GetStatus).
    struct CurrStatusTAG {
        uint8_t Loaded;
        uint8_t Stable;
        uint8_t TareSet;
        uint8_t Byte3;
        uint8_t UnitFlag;
        uint8_t Byte5;
        uint8_t Byte6;
        uint8_t Byte7;
        int32_t Tare;
        int32_t Weight;
        int32_t Price;
        int32_t Total;
        int32_t Plu;
        float TareValue;
        float WeightValue;
        char TareText[16];
        char WeightText[16];
        int16_t Dept;
    };

    // <<types: products and images>>
    // <<types: command runner>>
    // <<types: transactions>>

    // --------------------------------------------------------------- object

    CQorScaleMk();
    ~CQorScaleMk();
    CQorScaleMk(const CQorScaleMk&) = delete;
    CQorScaleMk& operator=(const CQorScaleMk&) = delete;

    void SetSetupAttrs(SetupAttrsTAG attrs);

    // ----------------------------------------------------------- connection

    bool OpenDevice(const char* address, int port);
    void CloseDevice();

    // --------------------------------------------------------------- errors

    eErr ErrorGet(char* out);
    bool ErrorAccumGet(unsigned n, char* out);
    bool AccumDataGet(unsigned n, char* out);

    // ---------------------------------------------------------------- model

    void ModelSet(eModels model);
    void ModelName(eModels model, char* out);
    // <<methods: model detection>>

    // --------------------------------------------------- status and version
    // <<methods: status and version>>

    // ----------------------------------------------------------- scale setup
    // <<methods: scale setup>>

    // ------------------------------------------------- products and images
    // <<methods: products and images>>

    // ---------------------------------------------------------- store tables
    // <<methods: store tables>>

    // ------------------------------------------- speed keys and label files
    // <<methods: speed keys and labels>>

    // ---------------------------------------------------------- transactions
    // <<methods: transactions>>
    bool TrnEnd();

    // ----------------------------------------------------- command documents
    // <<methods: command documents>>

    // ------------------------------------------------------------------ data

    ConnectTAG m_ScaleConn;
    ConnectTAG m_Link;
    TrnProcessor* m_pTrnProcessor;
    SocketStartupTAG m_WsaData;
    eErr m_eErr;
    char m_achErrText[1024];
    char m_achErrAccum[2048];
    char m_achDataAccum[2048];
    SetupAttrsTAG m_SetupAttrs;
    eModels m_eModelReq;
    eModels m_eModel;
    TrnListener* m_pTrnListener;
    ftp m_Ftp;
    uint32_t m_uiDetectPlu;
    bool m_bDetecting;

private:
    // ------------------------------------------------------------ the link

    bool Open(const char* address, int port);
    void Close();
    bool DataWrite(const unsigned char* data, unsigned len);
    bool DataRead(unsigned char* out, unsigned* len);
    bool GetAnswer(unsigned char* out, unsigned* len);

    // ------------------------------------------------------------- errors

    void ErrorReset(bool force);
    void ErrorSet(eErr code);
    void ErrorAccumClear();
    void ErrorAccumAdd(const char* text);
    void AccumDataClear();
    void AccumDataAdd(const char* text);
    void Wch2Ch(int code, char* out, int size);

    // ------------------------------------------------------------- frames

    bool CheckResult(const uint8_t* answer, int len, int* code);
    bool Patch40Answer(const uint8_t* answer, int len, uint8_t* letter);

    // Frame building: a binary frame (letters, record number, length, data,
    // sum, CR) or a text read frame (command and line feed) or a text write
    // frame (header, ':', body, XOR of the body).
    static void FrameBinary(CDataBuff& frame, uint8_t command, uint8_t table, uint32_t record,
                            const uint8_t* data, uint16_t len);
    static void FrameTextRead(CDataBuff& frame, const char* command);
    static void FrameTextWrite(CDataBuff& frame, const char* header, const uint8_t* body, unsigned len);

    // Writes a finished frame and awaits its answer (every 24 ms for at most
    // 1280 ms) into a 1024-byte area. False, with nothing sent, when the
    // frame is incomplete or empty; false when the write failed or no answer
    // came.
    bool FrameQuery(const CDataBuff& frame, uint8_t* answer, unsigned* len);
    // FrameQuery, then CheckResult: true when the scale accepted the frame.
    bool FrameSend(const CDataBuff& frame);

    // ------------------------------------------------------ files and text

    static void FileNameMake(DataFormatTAG format, const char* address, char* out);
    static bool AppendData2UTF(const char* path, const char* text);
    void WriteBuff2Log(const uint8_t* data, int len, const char* name);
    void CopyBuff(const char* src, int srcLen, char* dst, int dstSize);
    void strCat(unsigned size, char* dst, const char* src);
    bool ValidPluNum(unsigned number);
    bool StrValid(const char* text);

    // <<private: status and version>>
    // <<private: scale setup>>
    // <<private: products and images>>
    // <<private: store tables>>
    // <<private: speed keys and labels>>
    // <<private: model detection>>
    // <<private: transactions>>
    // <<private: command documents>>
};

static_assert(sizeof(CQorScaleMk::SetupAttrsTAG) == 580, "SetupAttrsTAG is 580 bytes");
static_assert(sizeof(CQorScaleMk::ResultDataTAG) == 1036, "ResultDataTAG is 1036 bytes");
static_assert(sizeof(CQorScaleMk::CurrStatusTAG) == 72, "CurrStatusTAG is 72 bytes");
static_assert(sizeof(CQorScaleMk::ConnectTAG::Handle) == sizeof(void*), "socket handles are pointer-wide");
// <<asserts>>
