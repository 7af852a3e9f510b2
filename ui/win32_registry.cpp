#include "ui/win32_registry.h"

#include <cstring>
#include <vector>

#include "platform/cp932_win32.h"

bool Win32Registry::OpenKey(const std::string& subKey, RegistryView view) {
    REGSAM viewFlag = view == RegistryView::Bit32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, WideFrom932(subKey).c_str(), 0, KEY_READ | viewFlag, &m_key) ==
           ERROR_SUCCESS;
}

// Text values come as path text (code page 932 bytes, escapes where it has no form), so that
// the 127-byte limit counts what it always counted for a folder in code page 932; other
// values come as their raw bytes.
bool Win32Registry::QueryValue(const std::string& name, char* buffer, unsigned* size, unsigned* type) {
    std::wstring wideName = WideFrom932(name);
    DWORD valueType = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(m_key, wideName.c_str(), nullptr, &valueType, nullptr, &bytes) != ERROR_SUCCESS) return false;
    std::vector<BYTE> raw(bytes + sizeof(wchar_t), 0);
    if (RegQueryValueExW(m_key, wideName.c_str(), nullptr, &valueType, raw.data(), &bytes) != ERROR_SUCCESS) return false;
    *type = valueType;
    std::string value;
    if (valueType == REG_SZ || valueType == REG_EXPAND_SZ) {
        std::wstring text(reinterpret_cast<const wchar_t*>(raw.data()), bytes / sizeof(wchar_t));
        if (size_t zero = text.find(L'\0'); zero != std::wstring::npos) text.resize(zero);
        value = PathTextFrom(text);
        value.push_back('\0');
    } else {
        value.assign(reinterpret_cast<const char*>(raw.data()), bytes);
    }
    unsigned capacity = *size;
    *size = unsigned(value.size());
    if (value.size() > capacity) return false;
    std::memcpy(buffer, value.data(), value.size());
    return true;
}

void Win32Registry::CloseKey() {
    RegCloseKey(m_key);
    m_key = nullptr;
}
