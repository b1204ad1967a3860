// The scale library's device class. One CQorScaleMk object is one link to a
// label-printing scale: its endpoint and socket, its error state and text
// accumulators, the driver settings, the requested and detected model, the
// FTP session of the scale's image folder and the transaction service.
//
// Every 8-bit text of the class is cp1251, file and folder paths included;
// the platform layer gives the file system their UTF-8 names.
//
// This header is shared by the scale library and the host add-in.
#pragma once

#include <cstddef>
#include <cstdint>

#define QOR_API __attribute__((visibility("default")))

#include "platform/Socket.h"
#include "link/CDataBuff.h"
#include "download/ftp.h"
#include "transactions/TransactionData.h"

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

    // Products and images.
    // One product (PLU) record, passed by value to the product writers.
    // Texts are NUL-terminated 8-bit text (cp1251).
    struct ProductTAG {
        uint32_t Dept;
        uint32_t Plu;
        uint32_t Type;
        uint32_t Group;
        uint32_t Code;
        uint32_t PriceFix;
        uint32_t Price;
        uint32_t Price2;
        uint32_t Tare;
        uint32_t TareNum;
        uint32_t TarePerc;
        uint32_t SaleMsg;
        uint32_t Label;
        uint32_t Barcode;
        uint32_t Msg;
        uint32_t Symbol;
        uint32_t DateMake;
        uint32_t DatePack;
        uint32_t ExtraByte;
        uint32_t ShelfLife;
        uint32_t TimeExpire;
        uint32_t Pcs;
        uint32_t Origin;
        uint32_t BarcodeExt;
        uint32_t WeightFix;
        uint32_t IngredientsNum;
        char ShelfLifeText[16];
        char Name1[48];
        char Name2[48];
        char Name3[48];
        char Logo[8];
        char ImagePath[260];
        char ImageName[64];
        char Ingredients[2248];

        // The default record: goods type 1, every other number 0, every
        // text empty.
        static ProductTAG Default() {
            ProductTAG product{};
            product.Type = 1;
            return product;
        }
    };
    // The number fields of a ProductTAG, one bit each in the order of the
    // record: which fields a command document's element named.
    enum ProductFieldsTAG : uint32_t {
        pfDept = 1u << 0,
        pfPlu = 1u << 1,
        pfType = 1u << 2,
        pfGroup = 1u << 3,
        pfCode = 1u << 4,
        pfPriceFix = 1u << 5,
        pfPrice = 1u << 6,
        pfPrice2 = 1u << 7,
        pfTare = 1u << 8,
        pfTareNum = 1u << 9,
        pfTarePerc = 1u << 10,
        pfSaleMsg = 1u << 11,
        pfLabel = 1u << 12,
        pfBarcode = 1u << 13,
        pfMsg = 1u << 14,
        pfSymbol = 1u << 15,
        pfDateMake = 1u << 16,
        pfDatePack = 1u << 17,
        pfExtraByte = 1u << 18,
        pfShelfLife = 1u << 19,
        pfTimeExpire = 1u << 20,
        pfPcs = 1u << 21,
        pfOrigin = 1u << 22,
        pfBarcodeExt = 1u << 23,
        pfWeightFix = 1u << 24,
        pfIngredientsNum = 1u << 25,
    };
    // Command runner.
    // Argument slots of a func element of a command document.
    // Each func element starts with all of them empty, 0 and fmtText.
    struct FuncArgsTAG {
        char Name[40];         // command name, lower case, at most 39 characters
        int32_t Number;
        int32_t Type;
        char Text[2176];
        char Text2[128];
        char Text3[128];
        char Text4[128];
        int32_t Level;
        char ImageFolder[128]; // lower case
        char LabelFile[260];
        int32_t Port;
        DataFormatTAG Format;
    };
    // What the command document scanner reports, in document order. Each
    // event comes with an offset in the text: where the element's tag, the
    // attribute's name, the "/>" or the end tag begins, where the slip
    // stands, where the unclosed quote or markup opened, where the NUL byte
    // stands, where the text ended.
    enum eXmlEvent : int32_t {
        xmlSetupStart = 0,
        xmlFuncStart = 1,
        xmlProductStart = 2,
        xmlImageStart = 3,
        xmlAttribute = 4, // name (lower case) and value
        xmlEndToken = 5, // "/>", or the end tag right after an element's '>'
        xmlEndOfDocument = 6,
        xmlUnclosedQuote = 7, // the text ended inside a quote
        xmlNulByte = 8,       // a NUL byte ended the text before its length
        xmlSlip = 9,          // what XML does not allow in an element's tag: a name glued to the element's, a
                              // word with no value, an unquoted value, text glued to a closing quote, a name twice
        xmlUnclosedMarkup = 10, // the text ended inside a comment, processing instruction, CDATA section or
                                // declaration; name: its opening ("<!--", "<?xml", "<![CDATA[", "<!DOCTYPE")
    };
    typedef void (*XmlEventFunc)(void* context, eXmlEvent event, const char* name, const char* value,
                                 size_t offset);
    // State of one command document run (commands/XmlRun.h).
    struct XmlRunTAG;
    // Turns an offset in the scanned text into the byte offset in the
    // document as its reader has it (a command file's bytes; null: the
    // text's own), and tells where in the text the first character stands
    // that took the place of bytes that are no text of the file's encoding
    // (SIZE_MAX: none), and that encoding's name. Lacking (null: every '?'
    // was written as one) tells a '?' of the text that took the place of a
    // character cp1251 lacks from one written: for the '?' at an offset,
    // the character it stands for (U+FFFD for bytes that are no text of
    // the encoding), 0 for one written.
    struct XmlOffsetMapTAG {
        size_t (*Map)(void* context, size_t offset);
        void* Context;
        size_t BadBytesAt;
        const char* Encoding;
        uint32_t (*Lacking)(void* context, size_t offset);
    };
    // One func command: its name (lower case) and the method that runs it
    // at the element's "/>".
    struct FuncCommandTAG {
        const char* Name;
        void (CQorScaleMk::*Run)(XmlRunTAG& run);
    };
    // Transactions.
    // Sale records and batches of the transaction service.
    using TransactionData = ::TransactionData;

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
    // Settles the model in use: the requested one, or the kind that answers
    // on the open link (text protocol first, then binary).
    eModels ModelDetect();

    // --------------------------------------------------- status and version
    // Reads the scale's status in the protocol of the model in use; false
    // when no status came or an unstable weight was refused. *status is
    // written on every return.
    bool GetStatus(CurrStatusTAG* status);
    // Renders a status as text, CSV or XML; out is written (with its NUL)
    // only when the text is shorter than size.
    void GetStatusByFormat(CurrStatusTAG status, DataFormatTAG format, unsigned size, char* out);
    // Firmware version: 16 text bytes and a NUL into out (17 bytes).
    bool GetVersion(char* out);
    // Reads category 1 and dumps the raw answer into "#Category1".
    void DebugIO();

    // ----------------------------------------------------------- scale setup
    // Writes one setup parameter: the number value when text is null, else
    // the text with the width len. The model argument selects the frame.
    bool SetParameter(eModels model, unsigned num, unsigned value, const char* text, unsigned len);
    // Reads one setup parameter by the model in use. A number goes into
    // *value, a text (with its NUL) into text, an area of textSize bytes.
    bool GetParameter(unsigned num, bool* isNumber, unsigned* value, char* text, unsigned textSize);
    // Checks a value given as text against the class of parameter num and
    // writes it when it passes.
    bool SetupParamValid(eModels model, unsigned num, const char* value);
    // Applies a list of entries p<nnn>="value"; refused numbers go into
    // *badCount and badList (joined by ",", no NUL).
    bool SetParameters(eModels model, const char* list, unsigned* badCount, char* badList);
    // Reads every setup parameter of the model in use as one CSV line or
    // one XML record (by m_SetupAttrs.DataFormat), without a NUL.
    bool SetupParamsGetList(unsigned size, char* out, ResultDataTAG* result);
    // True when the scale answers the read of barcode rule n with a rule.
    bool GetBarcodeFillInRule(unsigned n);
    // Writes barcode fill-in rule n (name on the text models only).
    bool SetBarcodeFillInRule(unsigned n, uint8_t type, const char* name, const char* format);

    // ------------------------------------------------- products and images
    // Does nothing and always fails (kept for the exported interface).
    bool SetProducts(eModels model, const char* records, unsigned* count, char* errText);
    // Writes one product in the form of the model in use: the tagged record
    // with its picture and ingredient pieces (models 4 and 5) or the binary
    // record with its continuation frames (models 2 and 3).
    bool SetProduct(ProductTAG product);
    // Older model-4 writer: a fixed list of tagged fields, no text pieces.
    bool SetProduct20(ProductTAG product);
    // Customer variant: the binary record in four parts with tare percent,
    // tare number and second price, whatever the model in use.
    bool SetProduct4Vemo(ProductTAG product, uint32_t price2);
    // Reads a binary product record back and writes it to "#Plu_<number>".
    bool GetProduct4Vemo(uint32_t key);
    // Links an image name to an existing product (models 4 and 5).
    bool SetProductImage(ProductTAG product);
    // Uploads one picture and links it to a PLU number (department 1).
    bool SetImage(unsigned unused, unsigned plu, const char* path);
    // Front ends of the image folder client.
    bool ImageLoad(const char* folder, const char* path, ftp::ResultDataTAG* result);
    bool ImageDel(const char* folder, const char* mask, ftp::ResultDataTAG* result);

    // ---------------------------------------------------------- store tables
    // Store tables and product deletion. Each writes one record (or one
    // command) in the protocol of the model in use on the open link and
    // returns true when the scale accepted it.
    bool SetGroup(unsigned number, const char* name);
    bool SetCategory(unsigned number, const char* name);
    // True when the scale answers the read of category 1 with a category
    // record; sets no error code.
    bool CategoryOneIsPresent();
    bool SetGroupAndOrigin(unsigned dept, unsigned plu, unsigned group, unsigned origin);
    bool SetMessage(unsigned number, const char* text);
    bool SetShopName(unsigned number, const char* name, const char* address, const char* phone);
    bool SetSaleMsg(int number, const char* text);
    bool SetScrollMsg(unsigned number, const char* text);
    bool SetOrigin(unsigned number, const char* text);
    bool SetPCS(unsigned number, const char* text);
    bool SetTare(unsigned number, unsigned value, const char* name);
    bool SetClerk(unsigned code, const char* name, const char* nickname, const char* password, unsigned level);
    // The scale's clock: a year in full or as two digits.
    bool SetDateTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second);
    // The clock from texts: date ddmmyy or ddmmyyyy (separators '.' or
    // '/'), time hhmm or hhmmss (separator ':').
    bool SetDateTime(const char* date, const char* time);
    // Deletes one product of the open link (department, PLU 1 to 999999).
    bool DelProduct(unsigned dept, unsigned plu);
    // Opens the link to m_ScaleConn and deletes every product and message.
    bool DelProductsAndMsg();

    // ------------------------------------------- speed keys and label files
    // Writes the speed-key table from a list of entries "v" or "k=v"
    // ("F" marks a function code). number and type go into the binary
    // frames of models 2 and 3. *result is written on every return.
    bool SetExpressKey(uint32_t number, uint32_t type, const char* list, ResultDataTAG* result);
    // Uploads the label template in the file at path (models 4 and 5):
    // the label header and data, then each image in 512-byte chunks.
    bool LabelLoad(const char* path);

    // ---------------------------------------------------------- transactions
    // Starts the transaction listener on port (model is not used): false
    // when a listener runs, the port is 0 or it cannot be listened on.
    bool TrnBegin(eModels model, int32_t port);
    // Stops the processor and the listener, each after it has handed on
    // what it holds; false when no listener existed.
    bool TrnEnd();
    // Starts the processor thread that writes published batches to the
    // transaction files; true as well when it already runs.
    bool TransactionGetData();
    // Starts the whole service: the listener on port and the processor
    // that writes what it acknowledges. The processor's conditions (a file
    // format, a folder that takes files) are checked before anything
    // listens, so a refused start never takes a sale; false, with nothing
    // started, when they fail, a listener runs or the port cannot be
    // listened on.
    bool TrnServiceStart(int32_t port);
    // Copies the published batch of the kind into *data when it waits for
    // acceptance and the last message was of that kind.
    bool TrnGetData(TransactionData::Data40TAG* data);
    bool TrnGetData(TransactionData::Data20TAG* data);
    // Accepts the published batch of the kind of the last message.
    void TrnGetDataAccept();
    // The dotted address of the scale last accepted, with its NUL (at
    // least 16 bytes); nothing without a listener or a scale.
    void TrnGetAddrIn(char* out);
    // Record kind of the last message received: 3, 4, or 0.
    eModels TrnGetModel();

    // ----------------------------------------------------- command documents
    // Reads a command file and runs it; *out is written in every case. The
    // file is UTF-8 unless a byte-order mark (UTF-16, UTF-32) or its XML
    // declaration names another encoding.
    void XML_Load(const char* path, ResultDataTAG* out);
    // Reads a command file, as XML_Load does, as 8-bit text with its NUL
    // into out, an area of size bytes; *length gets the text's length.
    // False when the file cannot be read whole or converted, its encoding
    // is unknown, or the text does not fit; out then holds an empty text.
    bool XML_FileRead(const char* path, char* out, unsigned size, int* length);
    // Runs a command document (8-bit text, NUL-terminated, or null);
    // *out receives the run's counts.
    void XML_Launcher(const char* text, ResultDataTAG* out);
    // The same with the map (null: none) of where the text's '?' stand for
    // characters cp1251 lacks, as the conversion of a host's document
    // knows them; its offsets are the text's own.
    void XML_Launcher(const char* text, const XmlOffsetMapTAG* map, ResultDataTAG* out);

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
    // Why there is no link: the code of the connection attempt that failed
    // (1, 3, 4 or 6), or 7 when the scale closed or reset the connection;
    // errNone while the link is open, before any attempt and after a close
    // on purpose. While it is 7 every command fails with 7, until the next
    // connection attempt.
    eErr m_eLinkErr;
    // The system's or the resolver's reason that came with it (may be
    // empty), and whether the error accumulator holds it since it was last
    // emptied.
    char m_achLinkReason[512];
    bool m_bLinkReasonShown;

private:
    // ------------------------------------------------------------ the link

    bool Open(const char* address, int port);
    void Close();
    bool DataWrite(const unsigned char* data, unsigned len);
    bool DataRead(unsigned char* out, unsigned* len);
    // What the answer to a read carries that names what was asked, so that
    // a late answer to an earlier frame is not taken for it: on the binary
    // protocol (Text null) the table letter and, with HasRecord, the record
    // in the first four data bytes of a data answer; on the text protocol
    // the text Text that begins it ('?' for any byte).
    struct AnswerKeyTAG {
        uint8_t Table;
        bool HasRecord;
        uint32_t Record;
        const char* Text;
    };
    // Awaits an answer (every 24 ms for at most 1280 ms). With a key, only
    // an answer that carries it counts, from where it begins; what else
    // comes meanwhile is dropped.
    bool GetAnswer(unsigned char* out, unsigned* len, const AnswerKeyTAG* key = nullptr);
    // The scale closed or reset the connection (err: the socket's errno, 0
    // for an orderly close): error 7 with the system's reason, the link
    // closed and marked lost.
    void LinkLost(int err);
    // No link to write on or read from: error 7 while the link is one that
    // was lost, nothing otherwise.
    void LinkMissing();
    // The link is down for code (the failed attempt's, or 7): why, with the
    // reason, which goes to the error details. Returns false.
    bool LinkDown(eErr code, const char* reason);
    // The code of a command that failed for want of a link: the failure of
    // the last connection attempt or the lost link; 1 when no attempt
    // failed and the scale's endpoint is none, 6 otherwise. Its reason goes
    // to the error details unless they hold it already.
    eErr LinkFailureReport();

    // ------------------------------------------------------------- errors

    void ErrorReset(bool force);
    void ErrorSet(eErr code);
    // Sets code, or, while another error holds the code (a link error,
    // which the ordinary reset keeps), adds its text to the details.
    void ErrorSetOrDetail(eErr code);
    void ErrorAccumClear();
    void ErrorAccumAdd(const char* text);
    // A detail (a failed item's line, a system's or a client's reason) for
    // the error accumulator, set off by "; " from the details before it.
    void ErrorAccumDetail(const char* text);
    void AccumDataClear();
    // Appends text to the data accumulator when it fits whole; false, with
    // nothing added, when it does not.
    bool AccumDataAdd(const char* text);
    void Wch2Ch(int code, char* out, int size);

    // ------------------------------------------------------------- frames

    // Judges the answer to a write; of several answers that came together
    // (late answers to earlier frames before it) the last one.
    bool CheckResult(const uint8_t* answer, int len, int* code);
    // Where the answer that begins at p (n bytes on) ends: a whole binary
    // frame by its length field; with binary false a text record in the
    // write form by its length ("L" and hexadecimal digits before its
    // first ':'), or an answer after its line feed; otherwise all n bytes.
    static unsigned AnswerSize(const uint8_t* p, unsigned n, bool binary);
    // Narrows an answer of len bytes to the last of the answers in it
    // (late answers to earlier frames stand before a frame's own).
    static void AnswerLast(const uint8_t*& answer, int& len, bool binary);
    // Finds the last answer in area (n bytes) that carries key: its start
    // and length. False when none does.
    static bool AnswerFind(const uint8_t* area, unsigned n, const AnswerKeyTAG& key, unsigned* at, unsigned* len);
    // Of several answers that came together, the last (Patch40Answer as
    // CheckResult).
    bool Patch40Answer(const uint8_t* answer, int len, uint8_t* letter);

    // Frame building: a binary frame (letters, record number, length, data,
    // sum, CR) or a text read frame (command and line feed) or a text write
    // frame (header, ':', body, XOR of the body).
    static void FrameBinary(CDataBuff& frame, uint8_t command, uint8_t table, uint32_t record,
                            const uint8_t* data, uint16_t len);
    static void FrameTextRead(CDataBuff& frame, const char* command);
    static void FrameTextWrite(CDataBuff& frame, const char* header, const uint8_t* body, unsigned len);
    // The read frame of the model in use: the binary read 'R' + table with
    // the given data on models 2 and 3, the text read command on models 4
    // and 5 (*binary tells which). False with error 33 for no known model.
    bool FrameRead(CDataBuff& frame, uint8_t table, const uint8_t* data, uint16_t len, const char* command,
                   bool* binary);

    // Writes a finished frame and awaits its answer (every 24 ms for at most
    // 1280 ms) into a 1024-byte area. False, with nothing sent, when the
    // frame is incomplete or empty; false when the write failed or no answer
    // came.
    // With a key, only the answer that carries it counts (GetAnswer).
    bool FrameQuery(const CDataBuff& frame, uint8_t* answer, unsigned* len, const AnswerKeyTAG* key = nullptr);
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

    // Status and version.
    // Scale setup.
    // Kind of value a setup parameter holds by its class: 0 none (no
    // class), 1 a number, 2 a text.
    static int SetupParamKind(unsigned num);
    // Products and images.
    // Tagged fields of a "W02A" product record: "F=" id "." type "," width
    // ":" and the value little-endian in width (1, 2 or 4) bytes; a text
    // field is "F=" id ".53," its length "%X" ":" and its bytes.
    static void TagPutNumber(CDataBuff& body, uint8_t id, uint8_t type, unsigned width, uint32_t value);
    static void TagPutText(CDataBuff& body, uint8_t id, const char* text, unsigned len);
    // Sends a tagged product frame: command ("W02A" record, "W46A"
    // ingredient piece), PLU "%05X", ",01L", the body length "%04X", ':',
    // the body and its XOR; awaits and judges the answer. A PLU number of
    // 0x10000000 or more is refused with error 56, nothing sent.
    bool TagRecordSend(const char* command, uint32_t plu, const CDataBuff& body);
    // SetProduct's work. On models 4 and 5 a conditional number field of
    // the tagged record goes when it is non-zero, or when its bit is in
    // named (ProductFieldsTAG): the fields a document's element wrote, so
    // that a 0 written there reaches the scale. SetProduct names none.
    bool ProductWrite(const ProductTAG& product, uint32_t named);
    // Picture step of the tagged record: uploads the product's picture
    // unless the scale has a file of its name and the local file's size.
    // False when it could not be put there.
    bool ProductImagePut(const ProductTAG& product);
    // An image folder operation that failed: sets code, and adds the
    // result's error lines to the error accumulator, or, when it has none,
    // the FTP client's reason for reaching no file.
    void FtpFailureReport(eErr code, const ftp::ResultDataTAG& result);
    // Binary product record ('W' 'L') with its 147-byte fixed part. vemo
    // selects the customer fields (tare percent, tare number, second price).
    static void BinaryFixedPut(CDataBuff& frame, const ProductTAG& product, bool vemo);
    // Writes the binary record whatever the model in use: parts false puts
    // the whole text in the one frame (VX40E Stat form), true cuts the first
    // 2100 characters into the record and up to three continuation frames
    // (VX40E Dyn form). No error reset here.
    bool BinaryProductSend(const ProductTAG& product, bool parts, bool vemo);
    // Store tables.
    // Which models have a store table: model 2 or 3 without it gives error
    // 34, model 4 without it 44, model 5 without it 34, any other model 33.
    // tblKeepErrors skips the error reset (a further frame of one upload).
    enum TableFormsTAG : unsigned {
        tblBinary = 1,
        tblVX20 = 2,
        tblVX60W = 4,
        tblText = tblVX20 | tblVX60W,
        tblAll = tblBinary | tblText,
        tblKeepErrors = 8,
    };
    // A table writer's frame builder: any callable bool(CDataBuff& frame),
    // called once the model in use is known to have the table. It builds
    // the frame of m_eModel; false stops the write with nothing sent (after
    // setting its own error code, or none). Refers to the callable, which
    // must outlive the call it is passed to.
    struct TableBuildTAG {
        template <class F>
        TableBuildTAG(const F& f) : Ctx(&f), Fn(&Call<F>) {}
        template <class F>
        static bool Call(const void* ctx, CDataBuff& frame) { return (*static_cast<const F*>(ctx))(frame); }
        const void* Ctx;
        bool (*Fn)(const void*, CDataBuff&);
    };
    // The store-table write: a frame buffer of capacity bytes, the ordinary
    // error reset, then error check unless it is errNone, the choice by the
    // model in use (TableModel), the frame by build, write, the answer
    // awaited every 24 ms for at most 1280 ms, CheckResult. A frame that is
    // empty or had a refused append is never sent.
    bool TableWrite(unsigned capacity, unsigned forms, eErr check, TableBuildTAG build);
    // Step "frame by model": true when the model in use has the table;
    // otherwise sets 33, 34 or 44 and returns false.
    bool TableModel(unsigned forms);
    // Text form of a store-table frame: head (command and index, up to the
    // "L"), "L", the data field's length as upper-case hexadecimal of at
    // least lenDigits digits, ":", the data field, the check byte: the XOR
    // of the data field, or with xorFrom16 the XOR of the frame from byte
    // 16 on. Leaves the frame empty when the data field is broken.
    static void TableTextFrame(CDataBuff& frame, const char* head, unsigned lenDigits, const CDataBuff& data,
                               bool xorFrom16 = false);
    // Binary form: 'W', kind, record number 0, the record (record number
    // and fields), ':', sum, CR. Leaves the frame empty when the record is
    // broken.
    static void TableBinaryFrame(CDataBuff& frame, uint8_t kind, const CDataBuff& record);
    // Letter fields of a text data field: number field letter "=", value as
    // upper-case hexadecimal of at least width digits, end; text field
    // letter "=", the length prefix ("%02X" of len), ".", len bytes of text
    // (null text: zero bytes).
    static void NumberField(CDataBuff& data, char letter, unsigned value, unsigned width, char end = '.');
    static void TextField(CDataBuff& data, char letter, const char* text, unsigned len);
    // Length of text cut to at most width bytes (null text: 0).
    static unsigned TextCut(const char* text, unsigned width);
    // A text cut to width bytes and zero-padded to width (binary records).
    static void PutPadded(CDataBuff& record, const char* text, unsigned width);
    // A table of short numbered texts: the binary record kind (number and
    // the text zero-padded to width) or the text frame command with "D=" and
    // the text cut to width.
    bool ShortTextWrite(unsigned capacity, eErr check, uint8_t kind, const char* command, unsigned number,
                        const char* text, unsigned width);
    // How many bytes of an ingredient message's text SetMessage sends on
    // the model in use (the rest does not fit its record or its frame).
    unsigned MessageLength(unsigned number, const char* text) const;
    // Reads a date text and a time text as the text form of SetDateTime
    // does into year (in full), month, day, hour, minute and second:
    // errNone, or 82 for a date and 83 for a time it cannot read or that
    // is out of range. A time with no digit is midnight unless timeNeeded.
    static eErr DateTimeRead(const char* date, const char* time, bool timeNeeded, unsigned (&out)[6]);
    // Speed keys and labels.
    // True when a speed key may carry the function code.
    static bool KeyFuncValid(uint16_t code);
    // Applies a speed-key list to keys[0..count-1]: counts accepted and
    // rejected entries into *good and *bad and appends one "entry: code; "
    // item per rejected entry to items (an area of itemsSize bytes, kept
    // NUL-terminated). False when an entry lies beyond the last key: the
    // list is then not to be written.
    static bool KeyListParse(const char* list, uint32_t* keys, unsigned count, uint32_t* good, uint32_t* bad,
                             char* items, unsigned itemsSize);
    // Sends one chunk (at most 512 bytes) of a label image; chunk 1 is
    // preceded by the image's title frame with width and height.
    bool ImageSend(const uint8_t* data, unsigned len, unsigned chunk, unsigned image, unsigned width,
                   unsigned height);
    // Sends a finished frame that may be longer than the link writes in one
    // piece (the label data frame), awaits and judges its answer.
    bool LabelFrameSend(const CDataBuff& frame);
    // Model detection.
    // Probe text of len characters from 32 to 255 and a NUL (len + 1 bytes).
    static void RandomText(int len, char* out);
    // Transactions.
    // Sale message parsers: the record is written whole (all zero when the
    // length is not the kind's).
    static bool TrnParse40(const uint8_t* message, unsigned len, TransactionData::Trans40TAG* out);
    static bool TrnParse20(const uint8_t* message, unsigned len, TransactionData::Trans20TAG* out);
    // Body of the processor thread.
    static unsigned TransactionProcessMethod(TrnProcessor* record);
    // Whether the processor could write sales with these settings: the CSV
    // or XML format (else error 54) and a folder that takes files (else 63
    // for one that is not there, or is no folder, and 46 for one the driver
    // may not write, with the folder and the system's reason in the
    // details). A link error that holds the code keeps it, and the error's
    // text goes to the details.
    bool TrnFilesReady(const SetupAttrsTAG& setup);
    // The listener: binds the port and starts its thread (false, with
    // nothing left open, when the port cannot be listened on); the thread
    // body (TrnListenParam is a global type of the listener); the dotted
    // address of the scale last accepted into out (16 bytes), its length.
    static bool TrnListenStart(TrnListener* listener, int32_t port);
    static unsigned TrnListenThread(struct TrnListenParam* param);
    static int TrnPeerAddr(const TrnListener* listener, char* out);
    // Command documents.
    // The func commands, ended by an entry with a null name.
    static const FuncCommandTAG s_aFuncCommands[];
    // One pass over the length bytes of a command document, reporting each
    // event to onEvent; a NUL byte ends the document where it stands.
    static void XML_Scan(const char* text, size_t length, XmlEventFunc onEvent, void* context);
    // Runs the length bytes of a command document; map (null: offsets are
    // the text's own) names the places of structural failures.
    void XML_Run(const char* text, size_t length, const XmlOffsetMapTAG* map, ResultDataTAG* out);
    // A command file that cannot be read: error 63, the system's reason in
    // the error accumulator, one failed item.
    void XML_FileFailed(int err, ResultDataTAG& result);
    // The runner's reaction to one scanner event.
    void XML_Event(XmlRunTAG& run, eXmlEvent event, const char* name, const char* value, size_t offset);
    // An element start while another element is open: the open one never
    // ended and runs nothing.
    void XML_ElementUnfinished(XmlRunTAG& run);
    // The document ended: whatever it left open fails, in document order.
    void XML_DocumentEnd(XmlRunTAG& run);
    // One structural failure: error 40, one failed item, and a line that
    // names what and where (an offset in the scanned text).
    void XML_StructureFailed(XmlRunTAG& run, const char* what, size_t offset);
    // The line of a failed item, "<item>: <code>", in the error accumulator.
    void XML_ItemLine(const char* item, eErr code, const char* tail = "");
    // A failed item: its line (none for a null item) with code and tail
    // after it, which the run ends with when it is its first failure.
    void XML_ItemFailed(XmlRunTAG& run, const char* item, eErr code, const char* tail = "");
    // The code of a product or func item that failed, set on the device:
    // its own; the link's when it failed for want of a link (no code, no
    // model, or a link error, while no link is open); 48 when it left none
    // on an open link (no answer, or none that could be read).
    eErr XML_ItemCode();
    void XML_SetupAttr(XmlRunTAG& run, const char* name, const char* value);
    void XML_FuncAttr(XmlRunTAG& run, const char* name, const char* value);
    // One scale setup parameter of a "scalesetup" func: validated and
    // written, counted as an item of its own.
    void XML_ScaleSetupParam(XmlRunTAG& run, unsigned number, const char* value);
    void XML_ProductAttr(XmlRunTAG& run, const char* name, const char* value);
    void XML_SetupRun(XmlRunTAG& run);
    // Notes the first setting that a setup element names and that cannot
    // be taken (a port out of range or no number, a transaction folder
    // refused): the
    // element fails at its end with that error and the line of item.
    static void XML_SetupRefuse(XmlRunTAG& run, eErr error, const char* item);
    // Any other setup value that is no number: one failed item with 56 and
    // the line "<name>=<value>", its setting left as it was.
    void XML_SetupValueRefused(XmlRunTAG& run, const char* name, const char* value);
    void XML_FuncRun(XmlRunTAG& run);
    void XML_ProductRun(XmlRunTAG& run);
    // An image element runs nothing; one with a refused value fails.
    void XML_ImageRun(XmlRunTAG& run);
    // A refused value of the open func, product or image element: the
    // device's error and the element's value error, code kept when it is
    // the element's first.
    void XML_ValueRefused(XmlRunTAG& run, eErr code);
    // The code of the element's first refused value, set on the device in
    // place of whatever stands there.
    eErr XML_RefusalCode(XmlRunTAG& run);
    // A number attribute of the product area into field (bit its
    // ProductFieldsTAG bit), read whole; refused: 56.
    void XML_ProductNumber(XmlRunTAG& run, uint32_t ProductTAG::*field, uint32_t bit, const char* value);
    // Re-applies the last setup element's endpoint to m_ScaleConn.
    void XML_ApplyEndpoint(XmlRunTAG& run);
    // Image name rule: path and name of a picture into the product area.
    void XML_ImageName(XmlRunTAG& run, const char* value);
    // A path attribute's value (the attribute being handled): true, with
    // refused emptied, when the library can hold the path, in a field of
    // max characters; false, with refused (kXmlPathDetail bytes) naming it
    // as the document wrote it, when it holds a character that cp1251
    // lacks (each given as its character reference) or is longer.
    static bool XML_PathTaken(const XmlRunTAG& run, const char* name, const char* value, size_t max,
                              char* refused);
    // The item that uses a refused path (refused not empty) fails: code
    // and the path's detail. False when the path was not refused.
    bool XML_PathRefused(const char* refused, eErr code);
    // Price (scale 100) and tare (scale 1000) values: false when refused.
    static bool XML_Decimal(const char* value, uint32_t scale, uint32_t* out);
    // Shelf-life value: 0 taken, 1 refused (date today or earlier, or an
    // unreadable value); *days and text (16 bytes) are written.
    static int XML_ShelfLife(const char* value, uint32_t* days, char* text);
    // func commands
    // One done (ok) or failed item of a func command; marks the run executed.
    static void Func_Count(XmlRunTAG& run, bool ok);
    // A func command's report for the data accumulator, on a line of its
    // own: true when it fits; otherwise, or when more (its length, when it
    // is longer than its own area) is not 0, error 50 with a detail that
    // says so, and nothing added.
    bool Func_Report(const char* text, size_t more = 0);
    // Status and version reports, scale setup and barcode rules.
    void Func_Version(XmlRunTAG& run);
    void Func_Status(XmlRunTAG& run);
    void Func_SetupParamsGetAll(XmlRunTAG& run);
    void Func_Barcode(XmlRunTAG& run);
    // Images in the scale's FTP folder, label templates.
    void Func_ImageLoad(XmlRunTAG& run);
    void Func_ImageDelete(XmlRunTAG& run);
    void Func_LabelLoad(XmlRunTAG& run);
    // Products and store tables.
    void Func_ProductDelete(XmlRunTAG& run);
    void Func_Group(XmlRunTAG& run);
    void Func_Category(XmlRunTAG& run);
    void Func_GroupAndOrigin(XmlRunTAG& run);
    void Func_MsgIngred(XmlRunTAG& run);
    void Func_ShopName(XmlRunTAG& run);
    void Func_Keyboard(XmlRunTAG& run);
    void Func_MsgText(XmlRunTAG& run);
    void Func_MsgScroll(XmlRunTAG& run);
    void Func_Origin(XmlRunTAG& run);
    void Func_Pcs(XmlRunTAG& run);
    void Func_Tare(XmlRunTAG& run);
    void Func_Clerk(XmlRunTAG& run);
    // The scale's clock and the transaction service.
    void Func_DateTime(XmlRunTAG& run);
    void Func_RttBegin(XmlRunTAG& run);
    void Func_RttEnd(XmlRunTAG& run);
};

static_assert(sizeof(CQorScaleMk::SetupAttrsTAG) == 580, "SetupAttrsTAG is 580 bytes");
static_assert(sizeof(CQorScaleMk::ResultDataTAG) == 1036, "ResultDataTAG is 1036 bytes");
static_assert(sizeof(CQorScaleMk::CurrStatusTAG) == 72, "CurrStatusTAG is 72 bytes");
static_assert(sizeof(CQorScaleMk::ConnectTAG::Handle) == sizeof(void*), "socket handles are pointer-wide");
static_assert(sizeof(CQorScaleMk::ProductTAG) == 2844, "ProductTAG is 2844 bytes");
