#pragma once
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // The folder joined with a relative name by the platform's separator.
    std::string Path(const std::string& name) const;

private:
    std::string m_path;
};

// Plain file access for fixtures and expectations, independent of the code under test.
Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
bool FileExistsOnDisk(const std::string& path);

Bytes ToBytes(const std::string& text);
void PutLE32(Bytes& bytes, size_t at, uint32_t value);
void AppendLE32(Bytes& bytes, uint32_t value);
uint32_t GetLE32(const Bytes& bytes, size_t at);
