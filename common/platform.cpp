#include "platform.h"

#include <cstring>
#include <filesystem>
#include <system_error>

char platform_separator()
{
#ifdef _WIN32
    return '\\';
#else
    return '/';
#endif
}

void platform_name(const char *name, char *out)
{
    const char sep = platform_separator();
    for (; *name; ++name, ++out)
        *out = (*name == '\\' || *name == '/') ? sep : *name;
    *out = '\0';
}

bool platform_same_file(const char *a, const char *b)
{
    std::error_code ec;
    const bool same = std::filesystem::equivalent(a, b, ec);
    return !ec && same;
}

const char *platform_reason(int err)
{
    return std::strerror(err);
}
