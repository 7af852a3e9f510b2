#include "tests/support/test_files.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/brief_lock.h"

namespace fs = std::filesystem;

// Tests hold locks on purpose to see an open fail: they wait 200 ms for a lock to pass, not
// the program's 2 s. The tests of the waiting itself set the program's value again.
static const bool kShortLockWait = (g_nBriefLockWaitMs = 200, true);

TempDir::TempDir() {
    static std::atomic<unsigned> serial{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // Tests run side by side (ctest -j): a folder that another process made in the same clock
    // tick is not taken over; creating it is what claims it.
    fs::path dir;
    do {
        dir = fs::temp_directory_path() / ("updtest-" + std::to_string(stamp) + "-" + std::to_string(serial++));
    } while (!fs::create_directory(dir));
    m_path = dir.string();
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

std::string TempDir::Path(const std::string& name) const {
    return (fs::path(m_path) / fs::path(name)).string();
}

Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExistsOnDisk(const std::string& path) { return fs::exists(path); }

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

void PutLE32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

void AppendLE32(Bytes& bytes, uint32_t value) {
    bytes.resize(bytes.size() + 4);
    PutLE32(bytes, bytes.size() - 4, value);
}

uint32_t GetLE32(const Bytes& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t{bytes.at(at + i)} << (8 * i);
    return value;
}
