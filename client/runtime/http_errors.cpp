#include "client/runtime/http_errors.h"

#include <array>

#include <httplib.h>

namespace Brask::Client {
namespace {

// Retryable: failures of the connection itself, where a second try may work.
constexpr std::array<HttpTransportError, 18> kErrors{{
    {0, "Success (no error)", false},
    {1, "Unknown", false},
    {2, "Could not establish connection", true},
    {3, "Failed to bind IP address", false},
    {4, "Failed to read connection", true},
    {5, "Failed to write connection", true},
    {6, "Maximum redirect count exceeded", false},
    {7, "Connection handling canceled", false},
    {8, "SSL connection failed", false},
    {9, "SSL certificate loading failed", false},
    {10, "SSL server verification failed", false},
    {11, "Unsupported HTTP multipart boundary characters", false},
    {12, "Compression failed", false},
    {13, "SSL peer could be closed", false},
    {14, "Connection timed out", true},
    {15, "Proxy connection failed", true},
    {16, "Connection closed by server", true},
    {17, "Read timeout", true},
}};

}  // namespace

HttpTransportError http_transport_error(std::uint32_t number) {
    if (number < kErrors.size()) return kErrors[number];
    return kErrors[1];
}

HttpTransportError map_httplib_error(int library_error) {
    // The installed library numbers its errors differently from ours from
    // ConnectionTimeout on; it reports read time-outs and closed connections
    // as plain read failures.
    switch (static_cast<httplib::Error>(library_error)) {
        case httplib::Error::Success: return http_transport_error(0);
        case httplib::Error::Unknown: return http_transport_error(1);
        case httplib::Error::Connection: return http_transport_error(2);
        case httplib::Error::BindIPAddress: return http_transport_error(3);
        case httplib::Error::Read: return http_transport_error(4);
        case httplib::Error::Write: return http_transport_error(5);
        case httplib::Error::ExceedRedirectCount: return http_transport_error(6);
        case httplib::Error::Canceled: return http_transport_error(7);
        case httplib::Error::SSLConnection: return http_transport_error(8);
        case httplib::Error::SSLLoadingCerts: return http_transport_error(9);
        case httplib::Error::SSLServerVerification: return http_transport_error(10);
        case httplib::Error::UnsupportedMultipartBoundaryChars: return http_transport_error(11);
        case httplib::Error::Compression: return http_transport_error(12);
        case httplib::Error::ConnectionTimeout: return http_transport_error(14);
    }
    return http_transport_error(1);
}

}  // namespace Brask::Client
