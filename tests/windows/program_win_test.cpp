// brevanta-remote.exe as built: a program of the graphical subsystem, with its manifest, its icon
// and its version among its resources.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Joins the build's relative path to the test program's own folder, and lexically_normal folds any
// "." and ".." steps in it.
fs::path programPath() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (fs::path(self).parent_path() / BREVANTA_PROGRAM_FROM_TESTS).lexically_normal();
}

// The program loaded as data only: its resources can be read, none of its code runs.
class ProgramImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded as data and as an image resource, the program's resources can be found with
    // FindResourceW, and none of its code runs.
    module_ = LoadLibraryExW(programPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << programPath().string() << ": error " << GetLastError();
  }
  void TearDown() override {
    // gtest runs TearDown even when SetUp's assertion fails, which is why the handle may be null
    // here.
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

TEST_F(ProgramImage, ItIsAGraphicalProgramWithItsIconAndManifest) {
  EXPECT_NE(FindResourceW(module_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)), nullptr) << "RT_GROUP_ICON 1";
  HRSRC manifest = FindResourceW(module_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(manifest, nullptr) << "RT_MANIFEST 1";
  // The manifest is not NUL-terminated, so its length comes from SizeofResource.
  std::string text(static_cast<const char*>(LockResource(LoadResource(module_, manifest))),
                   SizeofResource(module_, manifest));
  // asInvoker means the program asks for no elevation when it starts.
  EXPECT_NE(text.find(R"(level="asInvoker")"), std::string::npos);

  SHFILEINFOW info{};
  // With SHGFI_EXETYPE, the low word holds the file's signature and the high word holds the
  // Windows version that graphical programs carry.
  DWORD_PTR kind = SHGetFileInfoW(programPath().c_str(), 0, &info, sizeof info, SHGFI_EXETYPE);
  EXPECT_EQ(LOWORD(kind), 0x4550) << "a PE program";  // "PE"
  EXPECT_NE(HIWORD(kind), 0) << "a console program has no Windows version here; a graphical one does";
}

TEST_F(ProgramImage, ItsVersionIsTheAppVersion) {
  std::wstring path = programPath().wstring();
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  wchar_t* product = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                             reinterpret_cast<void**>(&product), &length));
  // fs::path widens the narrow version text so it can be compared with the wide resource string.
  EXPECT_EQ(std::wstring(product), fs::path(BREVANTA_APP_VERSION).wstring());
  VS_FIXEDFILEINFO* fixed = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The fixed version's first three parts are rebuilt as text: for 0.8.10 that is dwFileVersionMS
  // = 0x00000008 and a high word of 10 in dwFileVersionLS. The fourth part is not compared.
  std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                        std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                        std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_TRUE(std::string(BREVANTA_APP_VERSION).starts_with(numbers)) << numbers;
}

}  // namespace
