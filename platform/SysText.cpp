#include "platform/SysText.h"

#include <cstring>
#include <netdb.h>

namespace qor {

std::string SystemErrorText(int code)
{
    // Only errno codes the system knows have a text; strerror would make
    // one up ("Unknown error N") for the rest.
    char buf[512];
    buf[0] = 0;
#if defined(__GLIBC__)
    const char* text = strerrordesc_np(code);
    if (!text)
        return std::string();
    std::strncpy(buf, text, sizeof buf - 1);
    buf[sizeof buf - 1] = 0;
#else
    if (strerror_r(code, buf, sizeof buf) != 0)
        return std::string();
#endif
    return std::string(buf);
}

const char* ResolverResultName(int code)
{
    switch (code) {
    case EAI_MEMORY: return "EAI_MEMORY";
    case EAI_BADFLAGS: return "EAI_BADFLAGS";
    case EAI_SOCKTYPE: return "EAI_SOCKTYPE";
    case EAI_FAMILY: return "EAI_FAMILY";
    case EAI_SERVICE: return "EAI_SERVICE";
    case EAI_NONAME: return "EAI_NONAME";
    case EAI_AGAIN: return "EAI_AGAIN";
    case EAI_FAIL: return "EAI_FAIL";
#ifdef EAI_NODATA
    case EAI_NODATA: return "EAI_NODATA";
#endif
    default: return nullptr;
    }
}

} // namespace qor
