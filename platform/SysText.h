// The system's message text of an error code.
#pragma once
#include <string>

namespace qor {

// The text of an errno value, as UTF-8 (empty when the system has none).
std::string SystemErrorText(int code);
// The name of a getaddrinfo result code ("EAI_NONAME"...), or null.
const char* ResolverResultName(int code);

} // namespace qor
