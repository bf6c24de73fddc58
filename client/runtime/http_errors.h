// The transport errors of the resource client, numbered and worded as the
// downloader's messages expect, independent of the installed HTTP library.
#pragma once

#include <cstdint>
#include <string_view>

namespace Brask::Client {

struct HttpTransportError {
    std::uint32_t number;
    std::string_view text;
    bool retryable;
};

// One of the program's own error numbers (0..17) with its fixed text; an
// unknown number reads as 1 "Unknown".
HttpTransportError http_transport_error(std::uint32_t number);

// The installed library's error value (httplib::Error as an integer) mapped
// onto the program's numbering.
HttpTransportError map_httplib_error(int library_error);

}  // namespace Brask::Client
