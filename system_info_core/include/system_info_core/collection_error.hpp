// The failure of a collection that cannot complete.
#pragma once

#include <stdexcept>
#include <string>

namespace system_info_core {

// Thrown by a collector that cannot complete (a figure without which the
// record makes no sense). The binding turns it into a thrown JavaScript Error;
// it never crosses into Node.js as a C++ exception.
class CollectionError : public std::runtime_error {
public:
    explicit CollectionError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace system_info_core
