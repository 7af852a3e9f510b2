/*
 * Finds the install folder through the registry and judges whether a run may start on a folder
 * text. The lookup takes the first usable value and otherwise builds a default, so it returns a
 * text without checking that the folder exists. FitOfInstallFolder makes that check, on whatever
 * text its caller passes.
 */
#include "engine/install_folder.h"

#include <cstring>

#include "engine/folder_text.h"
#include "platform/file_identity.h"
#include "platform/os_services.h"

namespace {

constexpr unsigned kRegSz = 1;
constexpr unsigned kRegExpandSz = 2;

// A value that is text of at most 127 bytes; anything else counts as not there.
bool ReadTextValue(RegistryReader& registry, RegistryView view, const std::string& key,
                   const std::string& name, std::string* text) {
    if (!registry.OpenKey(key, view)) return false;
    char buffer[kRegistryValueBuffer] = {};
    unsigned size = sizeof buffer;
    unsigned type = 0;
    bool read = registry.QueryValue(name, buffer, &size, &type);
    // Closed before the result is judged, so no return below leaves the key open.
    registry.CloseKey();
    if (!read || (type != kRegSz && type != kRegExpandSz) || size > sizeof buffer) return false;
    size_t length = strnlen(buffer, size);
    // Without a zero byte strnlen gives size itself: 127 unterminated bytes pass, 128 are refused.
    if (length == 0 || length >= sizeof buffer) return false;
    text->assign(buffer, length);
    return true;
}

}  // namespace

std::string FindInstallFolder(RegistryReader& registry, const std::string& gameKey,
                              const std::string& subFolder) {
    std::string folder;
    for (RegistryView view : {RegistryView::Bit32, RegistryView::Bit64}) {
        if (ReadTextValue(registry, view, gameKey, "Directory", &folder)) return folder;
    }
    std::string base;
    if (!ReadTextValue(registry, RegistryView::Bit32, kSystemKey, "ProgramFilesDir", &base))
        base = kFixedProgramFiles;
    // Nothing is put between the two, so subFolder must bring its own leading backslash.
    return base + subFolder;
}

InstallFolderFit FitOfInstallFolder(const std::string& folderText, const std::string& gameProgram,
                                    const std::string& updateSet) {
    bool absolute = IsAbsoluteFolderText(folderText) || StartsAtTheOneRoot(folderText);
    if (!absolute || !FileExists((folderText + gameProgram).c_str())) return InstallFolderFit::NoGameProgram;
    // The same folder by its identity, however the two are spelt (letter case, links, a last
    // separator).
    std::string folder, set;
    // When either identity cannot be had, the folders count as different.
    if (FileIdentityOf(folderText.c_str(), &folder) && FileIdentityOf(updateSet.c_str(), &set) && folder == set)
        return InstallFolderFit::UpdateSetItself;
    return InstallFolderFit::Taken;
}
