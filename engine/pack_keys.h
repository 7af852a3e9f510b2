#pragma once
#include <map>
#include <string>

// The key of a destination pack for state kept per pack: the file's identity, so that two
// spellings of one pack are one; the path with ASCII letters folded when it cannot be had.
std::string PackKeyOf(const std::string& fullPath);

// PackKeyOf for the entries of one list, looked at once per spelling before the apply pass.
class PackKeys {
public:
    const std::string& Of(const std::string& fullPath);

private:
    std::map<std::string, std::string> m_bySpelling;
};
