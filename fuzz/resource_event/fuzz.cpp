// Decodes arbitrary bytes as a resource event. A message that decodes must
// encode back to the very same bytes and decode to an equal message.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/resource_event.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Brask::Net::ResourceEventMessage message;
    if (!Brask::Net::decode_resource_event(data, size, message)) return 0;
    std::vector<std::uint8_t> encoded;
    if (!Brask::Net::encode_resource_event(message, encoded)) std::abort();
    if (encoded.size() != size || !std::equal(encoded.begin(), encoded.end(), data)) std::abort();
    Brask::Net::ResourceEventMessage again;
    if (!Brask::Net::decode_resource_event(encoded, again) || !(again == message)) std::abort();
    return 0;
}
