#include "platform/coding/PropertyList.hpp"

#include "platform/coding/BinaryPropertyListReader.hpp"
#include "platform/coding/XMLPropertyList.hpp"

namespace velmor::coding {

Value fromPropertyList(std::string_view bytes) {
    if (bytes.starts_with("bplist")) {
        return fromBinaryPropertyList(bytes);
    }
    return fromXMLPropertyList(bytes);
}

} // namespace velmor::coding
