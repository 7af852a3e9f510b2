#include "engine/install_record.h"

#include "platform/os_services.h"

const std::string g_strInstallLogName = "Setup.log";

bool AppendInstallLog(const char* filePath, const char* installFolder) {
    // The folder text ends in a backslash by convention; nothing is put between the two.
    std::string logPath = std::string(installFolder) + g_strInstallLogName;
    if (!CanOpenForReading(logPath.c_str())) return false;
    AppendToTextFile(logPath.c_str(), std::string("F\t") + filePath + "\r\n");
    return true;
}
