#include "tools/patchkit/pack_writer.h"

#include <cstring>

#include "fileio/content_stream.h"
#include "platform/os_services.h"
#include "tools/patchkit/block_reader.h"
#include "tools/patchkit/tool_fs.h"

namespace {
constexpr size_t kRun = 1u << 20;
}

bool PackWriter::Open(const std::string& path, const uint8_t unnamed[10]) {
    m_path = path;
    // Someone else's file of that name is left alone: only what this writer made is removed.
    if (PathExists(path + ".partial")) {
        m_error = "the file exists already; nothing written: " + Shown(path + ".partial");
        return false;
    }
    m_tempPath = path + ".partial";
    std::memcpy(m_unnamed, unnamed, sizeof m_unnamed);
    if (!m_file.OpenWrite(m_tempPath.c_str())) return Fail("cannot write ");
    uint8_t header[kPackHeaderSize] = {};
    if (m_file.Write(header, kPackHeaderSize) != kPackHeaderSize) return Fail("cannot write ");
    m_end = kPackHeaderSize;
    m_pending.reserve(2 * kRun);
    return true;
}

bool PackWriter::Reserve(uint64_t bytes, uint32_t* offset) {
    if (m_end + bytes >= uint64_t(kPackOffsetLimit)) {
        m_error = "the pack would reach 2 GiB: " + Shown(m_path);
        return false;
    }
    *offset = uint32_t(m_end);
    m_end += bytes;
    return true;
}

bool PackWriter::FlushPending() {
    if (m_pending.empty()) return true;
    bool written = m_file.Write(m_pending.data(), uint32_t(m_pending.size())) == m_pending.size();
    m_pending.clear();
    return written || Fail("cannot write ");
}

bool PackWriter::AppendBytes(const std::string& bytes, uint32_t* offset) {
    if (!Reserve(bytes.size(), offset)) return false;
    m_pending += bytes;
    return m_pending.size() < kRun || FlushPending();
}

bool PackWriter::AppendContent(const ContentRef& content, uint32_t* offset) {
    if (!FlushPending() || !Reserve(content.size, offset)) return false;
    if (!CopyContent(content, m_file, *offset)) return Fail("cannot write ");
    return m_file.Seek(int64_t(m_end), FILE_BEGIN) || Fail("cannot write ");
}

bool PackWriter::AppendFrom(BlockReader& reader, uint64_t from, uint32_t size, uint32_t* offset) {
    if (!Reserve(size, offset)) return false;
    // In runs, so that a large content never lies in memory whole.
    for (uint32_t done = 0; done < size;) {
        uint32_t piece = size - done < kRun ? size - done : uint32_t(kRun);
        size_t at = m_pending.size();
        m_pending.resize(at + piece);
        if (!reader.Read(from + done, &m_pending[at], piece)) {
            m_error = "cannot read the content for " + Shown(m_path);
            return false;
        }
        done += piece;
        if (m_pending.size() >= kRun && !FlushPending()) return false;
    }
    return true;
}

bool PackWriter::Finish() {
    std::string index(m_records.size() * kPackIndexRecordSize, '\0');
    for (size_t i = 0; i < m_records.size(); ++i)
        m_records[i].Encode(reinterpret_cast<uint8_t*>(&index[i * kPackIndexRecordSize]));
    uint32_t indexOffset;
    if (!AppendBytes(index, &indexOffset) || !FlushPending()) return false;
    PackHeader header{};
    std::memcpy(header.magic, kPackMagic, kPackMagicSize);
    std::memcpy(header.unnamed, m_unnamed, sizeof m_unnamed);
    header.indexOffset = indexOffset;
    header.indexSize = uint32_t(index.size());
    uint8_t bytes[kPackHeaderSize];
    header.Encode(bytes);
    if (!m_file.Seek(0, FILE_BEGIN) || m_file.Write(bytes, kPackHeaderSize) != kPackHeaderSize || !m_file.Flush())
        return Fail("cannot write ");
    m_file.Close();
    if (!RenamePath(m_tempPath, m_path)) return Fail("cannot rename into place ");
    m_bFinished = true;
    return true;
}

bool PackWriter::Fail(const std::string& what) {
    m_error = what + Shown(m_tempPath);
    return false;
}

PackWriter::~PackWriter() {
    if (m_bFinished) return;
    m_file.Close();
    if (!m_tempPath.empty()) RemoveFile(m_tempPath.c_str());
}
