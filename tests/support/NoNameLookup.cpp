// Linked into every test and benchmark program: getaddrinfo() takes
// numeric addresses only, so no test can look a host name up (and send a
// query off the machine). A name fails at once with EAI_NONAME, as an
// unknown one does. The libraries' own calls reach this definition too,
// the add-in's included, as the program's symbols come first.
#include <dlfcn.h>
#include <netdb.h>

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res)
{
    using Fn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (!real)
        return EAI_SYSTEM;
    addrinfo h{};
    if (hints)
        h = *hints;
    else
        h.ai_family = AF_UNSPEC;
    h.ai_flags |= AI_NUMERICHOST;
    return real(node, service, &h, res);
}
