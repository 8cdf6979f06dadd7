#include "windows/gpu_windows.hpp"

#include "gpu_platform.hpp"

namespace system_info_core::windows_source {

namespace {

// DXGI lists display adapters only: every one is a display controller.
constexpr std::uint32_t kDisplayControllerClass = 0x030000;

class DxgiAdapter : public PciDevice {
public:
    explicit DxgiAdapter(const DXGI_ADAPTER_DESC1& description) : description_(description) {}
    std::optional<std::uint32_t> class_code() override { return kDisplayControllerClass; }
    std::optional<std::string> model() override {
        std::string name = utf8_from_wide_field(description_.Description);
        if (name.empty()) return std::nullopt;
        return name;
    }
    std::optional<std::uint64_t> video_memory_bytes() override {
        if (description_.DedicatedVideoMemory == 0) return std::nullopt;
        return static_cast<std::uint64_t>(description_.DedicatedVideoMemory);
    }

private:
    DXGI_ADAPTER_DESC1 description_;
};

class DxgiAdapters : public PciDeviceIterator {
public:
    explicit DxgiAdapters(std::vector<DXGI_ADAPTER_DESC1> descriptions) : descriptions_(std::move(descriptions)) {}
    std::unique_ptr<PciDevice> next() override {
        while (next_ < descriptions_.size()) {
            const DXGI_ADAPTER_DESC1& description = descriptions_[next_++];
            if ((description.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0) continue;
            return std::make_unique<DxgiAdapter>(description);
        }
        return nullptr;
    }

private:
    std::vector<DXGI_ADAPTER_DESC1> descriptions_;
    std::size_t next_ = 0;
};

template <class Interface>
struct ComRelease {
    void operator()(Interface* object) const noexcept { object->Release(); }
};

}  // namespace

std::unique_ptr<PciDeviceIterator> adapters_from_descriptions(std::vector<DXGI_ADAPTER_DESC1> descriptions) {
    return std::make_unique<DxgiAdapters>(std::move(descriptions));
}

}  // namespace system_info_core::windows_source

namespace system_info_core::platform {

namespace ws = windows_source;

namespace {

using CreateFactory = HRESULT(WINAPI*)(REFIID, void**);

// DXGI is loaded when first asked, from the system folder only, rather than
// imported: a Windows without it (Server Core, Nano Server) must still load
// the module. It stays loaded for the life of the process; nullptr when the
// system has none.
CreateFactory dxgi_factory_function() {
    static const CreateFactory create = [] () -> CreateFactory {
        HMODULE dxgi = ::LoadLibraryExW(L"dxgi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (dxgi == nullptr) return nullptr;
        FARPROC proc = ::GetProcAddress(dxgi, "CreateDXGIFactory1");
        return reinterpret_cast<CreateFactory>(reinterpret_cast<void*>(proc));
    }();
    return create;
}

}  // namespace

std::unique_ptr<PciDeviceIterator> open_pci_devices() {
    // No graphics stack to ask (no DXGI on the system, or Wine without a
    // display driver): no adapter, as a machine without a PCI bus on Linux.
    CreateFactory create = dxgi_factory_function();
    if (create == nullptr) return nullptr;
    IDXGIFactory1* raw_factory = nullptr;
    HRESULT hr = create(IID_IDXGIFactory1, reinterpret_cast<void**>(&raw_factory));
    if (hr == DXGI_ERROR_UNSUPPORTED) return nullptr;
    if (FAILED(hr)) ws::throw_win32_failure("the graphics adapters (DXGI)", static_cast<DWORD>(hr));
    std::unique_ptr<IDXGIFactory1, ws::ComRelease<IDXGIFactory1>> factory(raw_factory);
    // Descriptions are copied out, so every adapter is released here.
    std::vector<DXGI_ADAPTER_DESC1> descriptions;
    for (UINT i = 0;; ++i) {
        IDXGIAdapter1* raw_adapter = nullptr;
        hr = factory->EnumAdapters1(i, &raw_adapter);
        if (hr == DXGI_ERROR_NOT_FOUND) break;
        if (FAILED(hr)) ws::throw_win32_failure("the graphics adapters (DXGI)", static_cast<DWORD>(hr));
        std::unique_ptr<IDXGIAdapter1, ws::ComRelease<IDXGIAdapter1>> adapter(raw_adapter);
        DXGI_ADAPTER_DESC1 description{};
        hr = adapter->GetDesc1(&description);
        if (FAILED(hr)) ws::throw_win32_failure("the graphics adapters (DXGI)", static_cast<DWORD>(hr));
        descriptions.push_back(description);
    }
    return ws::adapters_from_descriptions(std::move(descriptions));
}

}  // namespace system_info_core::platform
