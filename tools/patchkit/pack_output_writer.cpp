/*
 * Writes a pack through the program's pack writer and turns each failure into a message that names
 * the file. Open comes first, as it sets the path that the messages show; the appends then hand
 * back offsets, and Finish ends the pack. A call that fails returns false with its reason in
 * m_error. Most reasons come from Fail, which asks for the system's last error and so has to run
 * right after the writer's failing call.
 */
#include "tools/patchkit/pack_output_writer.h"

#include "pack/block_reader.h"
#include "platform/crypto.h"
#include "platform/last_error.h"
#include "tools/patchkit/tool_fs.h"

std::string ExistingOutputRefusal(const std::string& path) {
    for (const std::string& place : {path, path + ".partial"}) {
        if (PathExists(place)) return "refused: it exists already; nothing is replaced: " + Shown(place);
    }
    return std::string();
}

bool PackOutputWriter::Open(const std::string& path, const uint8_t unnamed[10]) {
    m_path = path;
    // The writer removes its .partial and renames it over path: both must be free.
    m_error = ExistingOutputRefusal(path);
    // A refusal ends the chain before the writer is opened, and its message stays because Fail is
    // not reached.
    return m_error.empty() && (m_writer.Open(path, unnamed) || Fail());
}

bool PackOutputWriter::AppendBytes(const std::string& bytes, uint32_t* offset) {
    return m_writer.AppendBytes(bytes.data(), uint32_t(bytes.size()), offset) || Fail();
}

bool PackOutputWriter::AppendContent(const ContentRef& content, uint32_t* offset) {
    return m_writer.AppendContent(content, offset) || Fail();
}

bool PackOutputWriter::AppendFrom(BlockReader& reader, uint64_t from, uint32_t size,
                                  uint32_t* offset, Sha256* hashed) {
    // In runs, so that a large content never lies in memory whole.
    constexpr uint32_t kRun = 256u << 10;
    uint32_t done = 0;
    // The test comes last so that a size of 0 still asks for room once and sets *offset. A size of
    // 600 KiB goes in runs of 256, 256 and 88 KiB.
    do {
        uint32_t piece = size - done < kRun ? size - done : kRun;
        uint32_t at = 0;
        char* room = m_writer.AppendRoom(piece, &at);
        if (!room) return Fail();
        // The caller gets the first run's place alone, so the runs have to follow one another in
        // the pack without a gap.
        if (done == 0) *offset = at;
        if (!reader.Read(from + done, room, piece)) {
            m_error = "cannot read the content for " + Shown(m_path);
            return false;
        }
        if (hashed && !hashed->Update(room, piece)) {
            m_error = "cannot hash the content for " + Shown(m_path);
            return false;
        }
        done += piece;
    } while (done < size);
    return true;
}

bool PackOutputWriter::Finish() { return m_writer.Finish() || Fail(); }

bool PackOutputWriter::Fail() {
    // The size limit is told by the system error, so nothing that could change that error may come
    // before this test.
    if (GetLastSystemError() == ERROR_FILE_TOO_LARGE)
        m_error = "the pack would reach 2 GiB: " + Shown(m_path);
    else if (m_writer.FailedToReplace())
        m_error = "cannot rename into place " + Shown(m_writer.TempPath());
    else
        m_error =
            "cannot write " + Shown(m_writer.TempPath().empty() ? m_path : m_writer.TempPath());
    return false;
}
