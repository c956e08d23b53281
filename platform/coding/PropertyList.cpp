/*
 * Sends bytes that start with "bplist" to the binary reader and everything else, including empty
 * input, to the XML reader.
 */
#include "platform/coding/PropertyList.hpp"

#include "platform/coding/BinaryPropertyListReader.hpp"
#include "platform/coding/XMLPropertyList.hpp"

namespace velmor::coding {

bool isBinaryPropertyList(std::string_view bytes) {
    return bytes.starts_with("bplist");
}

Value fromPropertyList(std::string_view bytes) {
    if (isBinaryPropertyList(bytes)) {
        return fromBinaryPropertyList(bytes);
    }
    return fromXMLPropertyList(bytes);
}

} // namespace velmor::coding
