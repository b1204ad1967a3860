// Transaction service control: start and stop of the listener and the
// processor, and the exported access to the published batches.
#include "transactions/TrnStore.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/Files.h"

bool CQorScaleMk::TrnBegin(eModels, int32_t port)
{
    // A port out of range starts nothing: it is never cut to another one.
    if (m_pTrnListener || !qor::PortInRange(port))
        return false;
    TrnListener* listener = new (std::nothrow) TrnListener();
    if (!listener)
        return false;
    if (!TrnListenStart(listener, port)) {
        delete listener;
        return false;
    }
    m_pTrnListener = listener;
    if (!m_pTrnProcessor)
        m_pTrnProcessor = new (std::nothrow) TrnProcessor();
    if (m_pTrnProcessor) {
        m_pTrnProcessor->Stop.store(false);
        m_pTrnProcessor->Owner = nullptr;
    }
    return true;
}

bool CQorScaleMk::TrnEnd()
{
    TrnListener* listener = m_pTrnListener;
    TrnProcessor* processor = m_pTrnProcessor;

    // The listener goes first: it hands on the records it has acknowledged
    // (waiting, while the processor runs, for room in the store), and only
    // then does the processor write what is left and end.
    if (listener) {
        if (listener->Store) {
            listener->Store->Drain.store(processor && processor->Running, std::memory_order_release);
            listener->Store->Stop.store(true, std::memory_order_release);
        }
        listener->Wake.Signal();
        if (listener->Thread.joinable())
            listener->Thread.join();
    }
    if (processor) {
        processor->Stop.store(true, std::memory_order_release);
        processor->Wake.Signal();
        if (processor->Thread.joinable())
            processor->Thread.join();
        processor->Running = false;
        processor->Wake.Close();
        delete processor;
        m_pTrnProcessor = nullptr;
    }
    if (!listener)
        return false;
    listener->Wake.Close();
    delete listener->Store;
    delete listener;
    m_pTrnListener = nullptr;
    return true;
}

bool CQorScaleMk::TransactionGetData()
{
    ErrorReset(false);
    TrnProcessor* processor = m_pTrnProcessor;
    if (!processor)
        return false;
    // One processor per device object: a second would write every batch
    // twice.
    if (processor->Running)
        return true;

    // Sales are acknowledged to the scale before they are written: a
    // format the files do not have, or a folder that cannot take them,
    // must stop the start, not the sales.
    SetupAttrsTAG setup = m_SetupAttrs;
    if (!TrnFilesReady(setup))
        return false;

    processor->Setup = setup;
    processor->Owner = this;
    processor->Stop.store(false, std::memory_order_release);
    if (!processor->Wake.Open())
        return false;
    try {
        processor->Thread = std::thread([processor]() { TransactionProcessMethod(processor); });
    } catch (...) {
        processor->Wake.Close();
        return false;
    }
    processor->Running = true;
    return true;
}

bool CQorScaleMk::TrnFilesReady(const SetupAttrsTAG& setup)
{
    if (setup.DataFormat != fmtCSV && setup.DataFormat != fmtXML) {
        ErrorSetOrDetail(errNoDataFormat);
        return false;
    }
    char folder[sizeof setup.RttFolder + 1];
    size_t n = strnlen(setup.RttFolder, sizeof setup.RttFolder);
    std::memcpy(folder, setup.RttFolder, n);
    folder[n] = 0;
    for (size_t i = 0; i < n; ++i)
        if (folder[i] == '\\')
            folder[i] = '/';
    const char* dir = n ? folder : ".";
    if (int err = qor::FolderWriteError(dir)) {
        // The rights of the driver, or a folder that is not there to take
        // files (missing, no folder, a name the system cannot have).
        const bool rights = err == EACCES || err == EPERM || err == EROFS;
        ErrorSetOrDetail(rights ? errNoAccess : errFileNotFound);
        char text[512] = {};
        Wch2Ch(err, text, sizeof text);
        std::string detail = std::string(dir) + ": " + text;
        ErrorAccumDetail(detail.c_str());
        return false;
    }
    return true;
}

bool CQorScaleMk::TrnServiceStart(int32_t port)
{
    ErrorReset(false);
    // The processor's conditions come first: a listener started before
    // them would accept a scale, and acknowledge its sales, until it was
    // stopped again.
    if (!TrnFilesReady(m_SetupAttrs))
        return false;
    if (!TrnBegin(modelUnknown, port))
        return false;
    if (TransactionGetData())
        return true;
    // The folder went in the meantime, or no thread could start.
    TrnEnd();
    return false;
}

bool CQorScaleMk::TrnGetData(TransactionData::Data40TAG* data)
{
    return TrnTake(m_pTrnListener, data, nullptr);
}

bool CQorScaleMk::TrnGetData(TransactionData::Data20TAG* data)
{
    return TrnTake(m_pTrnListener, data, nullptr);
}

void CQorScaleMk::TrnGetDataAccept()
{
    if (!m_pTrnListener || !m_pTrnListener->Store)
        return;
    TrnAcceptKind(m_pTrnListener, m_pTrnListener->Store->Model.load(std::memory_order_acquire));
}

void CQorScaleMk::TrnGetAddrIn(char* out)
{
    char text[16];
    int n = TrnPeerAddr(m_pTrnListener, text);
    if (n > 0 && out)
        std::memcpy(out, text, static_cast<size_t>(n) + 1);
}

eModels CQorScaleMk::TrnGetModel()
{
    if (!m_pTrnListener || !m_pTrnListener->Store)
        return modelUnknown;
    return static_cast<eModels>(m_pTrnListener->Store->Model.load(std::memory_order_acquire));
}
