// Every test of a reader on this machine starts once the system answers: a
// Wine prefix made by the run itself is still starting its services (the
// mount manager that answers the volume queries among them) when the first
// programs run, and the readers' own deadlines must not race that.
#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>

namespace {

class SystemAnswers : public ::testing::Environment {
public:
    void SetUp() override {
        // Each drive asked directly, with no deadline: these calls return
        // once the system is up to answering them, however long that takes.
        wchar_t buffer[512] = {};
        DWORD length = ::GetLogicalDriveStringsW(512, buffer);
        for (const wchar_t* root = buffer; length != 0 && root < buffer + length && *root != L'\0';
             root += std::wcslen(root) + 1) {
            UINT type = ::GetDriveTypeW(root);
            if (type != DRIVE_FIXED) continue;
            wchar_t label[MAX_PATH + 1] = {};
            ::GetVolumeInformationW(root, label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0);
            ULARGE_INTEGER available{}, total{}, free{};
            ::GetDiskFreeSpaceExW(root, &available, &total, &free);
        }
    }
};

const auto* const kSystemAnswers = ::testing::AddGlobalTestEnvironment(new SystemAnswers);

}  // namespace
