// The Windows graphics reader: DXGI's adapters, software renderers left out.
#pragma once

#include "windows/win_common.hpp"

#include <dxgi.h>

#include <memory>
#include <vector>

#include "system_info_core/gpu.hpp"

namespace system_info_core::windows_source {

// The adapters of EnumAdapters1, in its order, as display devices:
// `Description` is the model, `DedicatedVideoMemory` the video memory; an
// adapter flagged DXGI_ADAPTER_FLAG_SOFTWARE (the Basic Render Driver) is
// not a graphics adapter and is left out.
std::unique_ptr<PciDeviceIterator> adapters_from_descriptions(std::vector<DXGI_ADAPTER_DESC1> descriptions);

}  // namespace system_info_core::windows_source
