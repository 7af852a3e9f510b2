#include "ui/win32_registry.h"

bool Win32Registry::OpenKey(const std::string& subKey, RegistryView view) {
    REGSAM viewFlag = view == RegistryView::Bit32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ | viewFlag, &m_key) == ERROR_SUCCESS;
}

bool Win32Registry::QueryValue(const std::string& name, char* buffer, unsigned* size, unsigned* type) {
    DWORD bytes = *size;
    DWORD valueType = 0;
    LONG status = RegQueryValueExA(m_key, name.c_str(), nullptr, &valueType,
                                   reinterpret_cast<BYTE*>(buffer), &bytes);
    *size = bytes;
    *type = valueType;
    return status == ERROR_SUCCESS;
}

void Win32Registry::CloseKey() {
    RegCloseKey(m_key);
    m_key = nullptr;
}
