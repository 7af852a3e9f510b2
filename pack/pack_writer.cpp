#include "pack/pack_writer.h"

#include <cstring>

#include "fileio/content_stream.h"
#include "platform/own_file.h"
#include "platform/last_error.h"
#include "platform/os_services.h"

namespace {
// Small enough that the run's pages, fresh in every process, cost less than the writes saved.
constexpr size_t kRun = 256u << 10;

bool WriteFailed() {
    // A write that stopped short without an error of its own ran out of room on the disk.
    if (GetLastSystemError() == 0) SetLastSystemError(ERROR_DISK_FULL);
    return false;
}
}  // namespace

bool PackWriter::Open(const std::string& path, const uint8_t unnamed[10], const char* workSuffix) {
    m_path = path;
    m_tempPath = path + workSuffix;
    std::memcpy(m_unnamed, unnamed, sizeof m_unnamed);
    // The work file is this writer's own: one left by an earlier, stopped writer goes first, and
    // nothing else of its name (a link, a file with other names) is ever written through.
    if (!RemoveOwnFile(m_tempPath.c_str()) || !m_file.CreateNew(m_tempPath.c_str())) return false;
    uint8_t header[kPackHeaderSize] = {};
    SetLastSystemError(0);
    if (m_file.Write(header, kPackHeaderSize) != kPackHeaderSize) return WriteFailed();
    m_end = kPackHeaderSize;
    m_pending.reserve(2 * kRun);
    return true;
}

bool PackWriter::Reserve(uint64_t bytes, uint32_t* offset) {
    if (m_end + bytes >= uint64_t(kPackOffsetLimit)) {
        SetLastSystemError(ERROR_FILE_TOO_LARGE);
        return false;
    }
    *offset = uint32_t(m_end);
    m_end += bytes;
    return true;
}

bool PackWriter::FlushPending() {
    if (m_pending.empty()) return true;
    SetLastSystemError(0);
    bool written = m_file.Write(m_pending.data(), uint32_t(m_pending.size())) == m_pending.size();
    m_pending.clear();
    return written || WriteFailed();
}

char* PackWriter::AppendRoom(uint32_t size, uint32_t* offset) {
    if (m_pending.size() >= kRun && !FlushPending()) return nullptr;
    if (!Reserve(size, offset)) return nullptr;
    size_t at = m_pending.size();
    m_pending.resize(at + size);
    return &m_pending[at];
}

bool PackWriter::AppendBytes(const void* bytes, uint32_t size, uint32_t* offset) {
    char* room = AppendRoom(size, offset);
    if (!room) return false;
    if (size) std::memcpy(room, bytes, size);
    return true;
}

bool PackWriter::AppendContent(const ContentRef& content, uint32_t* offset) {
    // Small contents join the run; large ones are copied through in chunks.
    if (content.size < kRun) {
        char* room = AppendRoom(content.size, offset);
        if (!room) return false;
        SetLastSystemError(0);
        if (content.size &&
            content.file->ReadAt(content.offset, room, content.size) != content.size) {
            if (GetLastSystemError() == 0) SetLastSystemError(ERROR_READ_FAULT);
            return false;
        }
        return true;
    }
    if (!FlushPending() || !Reserve(content.size, offset)) return false;
    SetLastSystemError(0);
    if (!CopyContent(content, m_file, *offset)) return WriteFailed();
    return m_file.Seek(int64_t(m_end), FILE_BEGIN);
}

bool PackWriter::Finish() {
    std::string index(m_records.size() * kPackIndexRecordSize, '\0');
    for (size_t i = 0; i < m_records.size(); ++i)
        m_records[i].Encode(reinterpret_cast<uint8_t*>(&index[i * kPackIndexRecordSize]));
    uint32_t indexOffset;
    if (!AppendBytes(index.data(), uint32_t(index.size()), &indexOffset) || !FlushPending())
        return false;
    PackHeader header{};
    std::memcpy(header.magic, kPackMagic, kPackMagicSize);
    std::memcpy(header.unnamed, m_unnamed, sizeof m_unnamed);
    header.indexOffset = indexOffset;
    header.indexSize = uint32_t(index.size());
    uint8_t bytes[kPackHeaderSize];
    header.Encode(bytes);
    SetLastSystemError(0);
    if (!m_file.Seek(0, FILE_BEGIN) || m_file.Write(bytes, kPackHeaderSize) != kPackHeaderSize)
        return WriteFailed();
    if (m_bFlush && !m_file.Flush()) return false;
    m_file.Close();
    if (!ReplaceFileDurably(m_tempPath.c_str(), m_path.c_str())) {
        m_bFailedToReplace = true;
        return false;
    }
    m_bFinished = true;
    return true;
}

PackWriter::~PackWriter() {
    if (m_bFinished) return;
    m_file.Close();
    if (!m_tempPath.empty()) RemoveOwnFile(m_tempPath.c_str());
}
