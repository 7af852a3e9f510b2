#pragma once
#include <windows.h>

#include "ui/install_folder.h"

// HKEY_LOCAL_MACHINE, read only.
class Win32Registry : public RegistryReader {
public:
    bool OpenKey(const std::string& subKey) override;
    bool QueryValue(const std::string& name, char* buffer, unsigned* size, unsigned* type) override;
    void CloseKey() override;

private:
    HKEY m_key = nullptr;
};
