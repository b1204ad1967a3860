// Func commands of the scale's image folder and label templates.
#include "commands/XmlRun.h"

#include <cstring>

namespace {

// Pictures go to the scale's FTP folder only on the self-service model,
// or while no model is known.
bool ImageModel(eModels model)
{
    return model == modelUnknown || model == modelVX60W;
}

} // namespace

void CQorScaleMk::Func_ImageLoad(XmlRunTAG& run)
{
    // A file or folder the library cannot name: nothing goes from, or to,
    // another one.
    if (XML_PathRefused(run.ImagePathRefused, errFileNotFound) ||
        XML_PathRefused(run.ImageFolderRefused, errFileNotFound)) {
        Func_Count(run, false);
        return;
    }
    if (!ImageModel(m_eModel)) {
        ErrorSet(errNotSupported53);
        Func_Count(run, false);
        return;
    }
    // The runner has made the scale's address the FTP host before the
    // command (XML_ApplyEndpoint); Upload uses the stored host.
    ftp::ResultDataTAG& result = run.FtpResult;
    std::memset(&result, 0, sizeof result);
    const bool uploaded = m_Ftp.Upload(nullptr, run.Product.ImagePath, run.Func.ImageFolder, &result);

    // The command's own counts, added to the run's.
    uint32_t good = 0;
    uint32_t bad = 0;
    if (uploaded) {
        good = static_cast<uint32_t>(result.Good);
        bad = static_cast<uint32_t>(result.Bad);
        // Some files of a folder or a wildcard failed: their lines, and the
        // code of files that could not be sent.
        ErrorAccumDetail(result.Text);
        if (bad)
            ErrorSet(errFileNotFound);
    } else {
        bad = result.Bad > 0 ? static_cast<uint32_t>(result.Bad) : 1;
        // A file that could not be sent says why in the result; a login
        // refused, a server that never answered or a path that names no
        // file leaves the reason with the FTP client.
        FtpFailureReport(result.Text[0] ? errFileNotFound : errImageUpload, result);
    }

    // Linking the picture to its product makes the command one done item.
    const ProductTAG& p = run.Product;
    if (p.Dept > 0 && p.Plu > 0) {
        if (SetProductImage(p))
            good = 1;
        else
            ++bad;
    }
    run.Result.Good += good;
    run.Result.Bad += bad;
    run.Result.Executed = true;
}

void CQorScaleMk::Func_ImageDelete(XmlRunTAG& run)
{
    // A name, mask or folder the library cannot name would delete other
    // files.
    if (XML_PathRefused(run.ImagePathRefused, errImageUpload) ||
        XML_PathRefused(run.ImageFolderRefused, errImageUpload)) {
        Func_Count(run, false);
        return;
    }
    if (!ImageModel(m_eModel)) {
        ErrorSet(errNotSupported53);
        Func_Count(run, false);
        return;
    }
    ftp::ResultDataTAG& result = run.FtpResult;
    std::memset(&result, 0, sizeof result);
    m_Ftp.Delete(run.Func.ImageFolder, run.Product.ImagePath, &result);
    // Every file that matched counts, deleted or refused.
    run.Result.Good += static_cast<uint32_t>(result.Good);
    run.Result.Bad += static_cast<uint32_t>(result.Bad);
    if (result.Good == 0) {
        // Nothing deleted: the refused files' lines, or the reason no file
        // was reached (login, server, an empty mask or one that matched
        // nothing), which then counts as the one failed item.
        if (result.Bad == 0)
            ++run.Result.Bad;
        FtpFailureReport(errImageUpload, result);
    } else {
        // Some of the files that matched were refused.
        ErrorAccumDetail(result.Text);
        if (result.Bad > 0)
            ErrorSet(errImageUpload);
    }
    run.Result.Executed = true;
}

void CQorScaleMk::Func_LabelLoad(XmlRunTAG& run)
{
    // A label file the library cannot name.
    if (XML_PathRefused(run.LabelFileRefused, errFileNotFound)) {
        Func_Count(run, false);
        return;
    }
    Func_Count(run, LabelLoad(run.Func.LabelFile));
}
