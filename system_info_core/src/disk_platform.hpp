// The volume platform hook, called by the rules in disk.cpp. Private to the
// library.
#pragma once

#include <vector>

#include "system_info_core/disk.hpp"

namespace system_info_core::platform {

// This platform's volume reader (Linux: /proc/self/mountinfo and statvfs), in
// mount-table order. A volume that does not answer within about a second is
// left out. Throws CollectionError when the mount table cannot be read.
std::vector<VolumeFigures> read_volume_figures();

}  // namespace system_info_core::platform
