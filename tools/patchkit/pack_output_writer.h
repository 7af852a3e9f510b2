#pragma once
#include <cstdint>
#include <string>

#include "pack/pack_writer.h"

struct ContentRef;
class BlockReader;
class Sha256;

// Empty when neither path nor path + ".partial" exists; else the refusal naming the one that
// does: a pack command writes only files of its own making.
std::string ExistingOutputRefusal(const std::string& path);

// A pack that a command writes as its output (pack create, make's source pack): the program's
// pack writer (pack/pack_writer.h) refusing to replace a file, with the tool's messages, and
// contents read through blocks.
class PackOutputWriter {
  public:
    // unnamed: the header's bytes 6 to 15.
    bool Open(const std::string& path, const uint8_t unnamed[10]);
    bool AppendBytes(const std::string& bytes, uint32_t* offset);
    bool AppendContent(const ContentRef& content, uint32_t* offset);
    // size bytes at offset in a file read through blocks; hashed, when given, takes the very
    // bytes appended.
    bool AppendFrom(BlockReader& reader, uint64_t from, uint32_t size, uint32_t* offset,
                    Sha256* hashed = nullptr);
    void AddRecord(const PackIndexRecord& record) { m_writer.AddRecord(record); }
    bool Finish();
    void SkipFlush() { m_writer.SkipFlush(); }
    // The message for the last failure.
    const std::string& Error() const { return m_error; }

  private:
    bool Fail();

    PackWriter m_writer;
    std::string m_path;
    std::string m_error;
};
