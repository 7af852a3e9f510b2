#pragma once
#include <windows.h>

#include "engine/install_folder.h"

// HKEY_LOCAL_MACHINE, read only, in the view asked for whatever the program's own width.
class Win32Registry : public RegistryReader {
public:
    bool OpenKey(const std::string& subKey, RegistryView view) override;
    bool QueryValue(const std::string& name, char* buffer, unsigned* size, unsigned* type) override;
    void CloseKey() override;

private:
    HKEY m_key = nullptr;
};
