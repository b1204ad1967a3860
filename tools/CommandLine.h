// What the tools' command lines share: number options that are whole
// decimal numbers in their range, or a wrong command line that says why.
#pragma once

#include <string>

namespace qortool {

// A number option's value: decimal digits only, from min to max.
inline bool WholeNumber(const char* text, long long min, long long max, int* out)
{
    if (!text || !*text)
        return false;
    long long n = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        n = n * 10 + (*p - '0');
        if (n > max)
            return false;
    }
    if (n < min)
        return false;
    *out = static_cast<int>(n);
    return true;
}

// One number option of a command line and where its value goes.
struct NumberOption {
    const char* option;
    int* value;
    long long min, max;
};

enum class NumberRead { NotANumber, Taken, Wrong };

// When option is one of numbers, reads text into its value: Taken, or
// Wrong with the reason in *error ("--port takes a whole number from 1 to
// 65535, not "abc""). NotANumber for any other option.
template <size_t N>
NumberRead TakeNumber(const NumberOption (&numbers)[N], const std::string& option, const char* text, std::string* error)
{
    for (const NumberOption& n : numbers) {
        if (option != n.option)
            continue;
        if (WholeNumber(text, n.min, n.max, n.value))
            return NumberRead::Taken;
        *error = option + " takes a whole number from " + std::to_string(n.min) + " to " + std::to_string(n.max) +
                 ", not \"" + (text ? text : "") + "\"";
        return NumberRead::Wrong;
    }
    return NumberRead::NotANumber;
}

// The scale kinds 2 to 5 of a --model option, as the usages list them.
constexpr const char kScaleKinds[] =
    "                        2  binary frames, fixed ingredient layout (VX40E)\n"
    "                        3  binary frames, ingredient text in parts (VX40E)\n"
    "                        4  text frames (VX20, VX20E), takes product pictures\n"
    "                        5  text frames (VX60W self-service), takes product\n"
    "                           pictures\n";

// Whether the argument asks for the usage.
inline bool AsksForHelp(const std::string& argument)
{
    return argument == "--help" || argument == "-h";
}

} // namespace qortool
