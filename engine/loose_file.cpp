#include "engine/loose_file.h"

#include "engine/stop_text.h"

#include <cstring>
#include <set>

#include "engine/error_prompt.h"
#include "engine/file_digest.h"
#include "engine/full_path.h"
#include "engine/install_record.h"
#include "engine/list_names.h"
#include "engine/run_control.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
#include "platform/crypto.h"
#include "platform/destination_probe.h"
#include "platform/last_error.h"
#include "platform/os_services.h"
#include "platform/own_file.h"

namespace {


std::string MarkerText(const uint8_t digest[32], uint64_t size) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 32; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text + " " + std::to_string(size) + "\r\n";
}

// A file of the run's own at path, made new: an earlier run's file of that name goes first, and
// whatever else stands there (a link, a file with other names, a folder) is left as it is and
// fails the attempt, with nothing written through it.
bool CreateOwnFile(const std::string& path, CFileHandle& file) {
    return RemoveOwnFile(path.c_str()) && file.CreateNew(path.c_str());
}

// The marker is on the disk before the destination's first byte changes.
bool Mark(const std::string& fullPath, const uint8_t digest[32], uint64_t size) {
    std::string text = MarkerText(digest, size);
    CFileHandle marker;
    return CreateOwnFile(fullPath + kWritingMarkerSuffix, marker) &&
           marker.WriteAt(0, text.data(), uint32_t(text.size())) == text.size() && marker.Flush();
}

// Goes once the destination's new content is flushed to the disk (WriteOver's flush).
bool Unmark(const std::string& fullPath) {
    RemoveOwnFile((fullPath + kWritingMarkerSuffix).c_str());
    return true;
}

// The bytes a write puts in place: read from the source as they are written, or, checked in
// memory, these very bytes.
struct NewBytes {
    ContentRef source;
    const uint8_t* held = nullptr;
    uint32_t Size() const { return source.size; }
};

bool PutBytes(const NewBytes& bytes, CFileHandle& out) {
    if (!bytes.held) return CopyContent(bytes.source, out, 0);
    SetLastSystemError(0);
    if (bytes.Size() == 0 || out.WriteAt(0, bytes.held, bytes.Size()) == bytes.Size()) return true;
    if (GetLastSystemError() == 0) SetLastSystemError(ERROR_DISK_FULL);
    return false;
}

// Writes the source over the open file in place, in chunks. A longer file first gets the space
// for its new length: when the disk is full the old length is put back, nothing of the old
// content has been touched, and the write's error stays for the prompt. A write that fails after
// that leaves the new content's first part over the old (a rerun writes it whole).
bool WriteInto(CFileHandle& out, const NewBytes& source, bool flush) {
    int64_t oldLength = out.GetLength();
    bool written = oldLength >= 0;
    if (written && source.Size() > oldLength && !out.Reserve(source.Size())) {
        uint32_t error = GetLastSystemError();
        out.SetLength(oldLength);
        SetLastSystemError(error ? error : ERROR_DISK_FULL);
        written = false;
    }
    return written && PutBytes(source, out) &&
           (source.Size() >= oldLength || out.SetLength(source.Size())) && (!flush || out.Flush());
}

// The destination written over in place; a file that this attempt created is removed again
// when the write fails. *opened, when given: whether the destination opened for writing at all
// (nothing of it changed when it did not). group, at: the planned write of a group, which is
// told once the destination opens and flushes it later.
bool WriteOver(const std::string& fullPath, const NewBytes& source, bool existed, bool flush = false,
               bool* opened = nullptr, InPlaceWrites* group = nullptr, int at = -1) {
    CFileHandle out;
    bool open = out.OpenWrite(fullPath.c_str());
    if (opened) *opened = open;
    if (!open) return false;
    if (group) group->Touched(at);
    bool written = WriteInto(out, source, flush);
    uint32_t error = GetLastSystemError();
    out.Close();
    if (written && group) return group->Written(at);
    if (!written && !existed) RemoveOwnFile(fullPath.c_str());
    SetLastSystemError(error);
    return written;
}

// A marker whose destination did not even open for writing goes again: nothing was written over
// (one made ahead by a group goes when the group ends).
bool WriteOverMarked(const std::string& fullPath, const NewBytes& source, bool existed,
                     const uint8_t* newDigest, InPlaceWrites* group) {
    int at = -1;
    if (newDigest && !(group ? group->Mark(fullPath, newDigest, source.Size(), &at)
                             : Mark(fullPath, newDigest, source.Size())))
        return false;
    InPlaceWrites* grouped = at >= 0 ? group : nullptr;
    bool opened = false;
    if (WriteOver(fullPath, source, existed, newDigest != nullptr && !grouped, &opened, grouped, at))
        return !newDigest || grouped || Unmark(fullPath);
    uint32_t error = GetLastSystemError();
    if (newDigest && !opened && !grouped) Unmark(fullPath);
    SetLastSystemError(error);
    return false;
}

// Where held files keep no writer out, what is written must be what pass 1 checked (*damaged:
// it is not). A small source is read once into memory and hashed there, and those bytes are
// written. A larger one is first copied into a file of the run's own beside the destination,
// whose digest, read back through the same handle, must be the one checked; only that checked
// copy, which nobody else writes, is then written over the destination in place, as on Windows,
// so that a link still leads to it and its permissions stay.
bool WriteChecked(const std::string& fullPath, const ContentRef& source, bool existed,
                  const uint8_t* expected, const uint8_t* newDigest, bool* damaged, InPlaceWrites* group) {
    if (!expected) return WriteOverMarked(fullPath, NewBytes{source}, existed, newDigest, group);
    uint8_t digest[32];
    uint8_t* held = source.size <= kCheckedInMemoryBytes ? ContentChunk(1) : nullptr;
    if (held) {
        SetLastSystemError(0);
        if (source.size > 0 && source.file->ReadAt(source.offset, held, source.size) != source.size) {
            if (GetLastSystemError() == 0) SetLastSystemError(ERROR_READ_FAULT);
            return false;
        }
        Sha256 hash;
        *damaged = !hash.Update(held, source.size) || !hash.Finish(digest) ||
                   std::memcmp(digest, expected, sizeof digest) != 0;
        return !*damaged && WriteOverMarked(fullPath, NewBytes{source, held}, existed, newDigest, group);
    }
    std::string copyPath = fullPath + kCheckedCopySuffix;
    CFileHandle copy;
    if (!CreateOwnFile(copyPath, copy)) return false;
    bool done = WriteInto(copy, NewBytes{source}, false);
    if (done) {
        *damaged = !DigestOfContent(ContentRef{&copy, 0, source.size}, digest) ||
                   std::memcmp(digest, expected, sizeof digest) != 0;
        done = !*damaged && WriteOverMarked(fullPath, NewBytes{ContentRef{&copy, 0, source.size}}, existed,
                                            newDigest, group);
    }
    uint32_t error = GetLastSystemError();
    copy.Close();
    RemoveOwnFile(copyPath.c_str());
    SetLastSystemError(error);
    return done;
}

bool CopyAttempt(const std::string& folder, const std::string& name, const ContentRef& source,
                 const uint8_t* expected, const uint8_t* newDigest, InPlaceWrites* group, bool* damaged,
                 std::string* fullPath) {
    if (!BuildFullPath(folder, name, fullPath)) return false;
    SetLastSystemError(0);
    CFileHandle destinationFile;
    ContentRef destination;
    bool existed = OpenContent(fullPath->c_str(), destinationFile, &destination);
    // A destination too large to compare is never written over blindly.
    if (!existed && GetLastSystemError() == ERROR_FILE_TOO_LARGE) return false;
    // A file that is there but cannot be read (another program holds it) is not new.
    bool created = !existed && !FileExists(fullPath->c_str());
    // A missing destination is created even for an empty source, so that it exists afterwards.
    if (existed && SameContent(destination, source)) return true;
    destinationFile.Close();  // shares reading only: the write below needs it closed

    // A link that leads nowhere is no file to create: the file would be made where it leads.
    if (!existed && NamesLink(fullPath->c_str())) {
        SetLastSystemError(ERROR_ACCESS_DENIED);
        return false;
    }
    // The log's line comes first (the run wrote those it foresaw before its first write): a
    // kill between the two leaves the line, never a file without it.
    if (created) RecordFilesToCreate({*fullPath}, folder.c_str());
    // Only the held source is ever copied: no copy by name, which could read another file
    // than the one checked.
    if (!WriteChecked(*fullPath, source, existed, expected, newDigest, damaged, group)) return false;
    ++g_nUpdatedCount;
    return true;
}

bool ReplaceAttempt(const std::string& folder, const std::string& name, const ContentRef& source,
                    const uint8_t* expected, const uint8_t* newDigest, InPlaceWrites* group, bool* damaged,
                    std::string* fullPath) {
    CFileHandle destinationFile;
    ContentRef destination;
    if (!OpenDestinationToReplace(folder, name, fullPath, destinationFile, &destination))
        return false;
    if (SameContent(destination, source)) return true;
    destinationFile.Close();

    if (!WriteChecked(*fullPath, source, true, expected, newDigest, damaged, group)) return false;
    ++g_nUpdatedCount;
    return true;
}

template <typename Attempt>
LooseOutcome RetryLoose(RunHost& host, Attempt attempt) {
    bool damaged = false;
    bool done = RetryUntilDone(host, kLooseErrorCaption, [&](std::string* fullPath) {
        return attempt(&damaged, fullPath) || damaged;
    });
    return damaged ? LooseOutcome::Damaged : done ? LooseOutcome::Done : LooseOutcome::Cancelled;
}

}  // namespace

LooseOutcome CopyLooseFile(RunHost& host, const std::string& installFolder, const std::string& name,
                           const ContentRef& source, const uint8_t* expected,
                           const uint8_t* newDigest, InPlaceWrites* group) {
    return RetryLoose(host, [&](bool* damaged, std::string* fullPath) {
        return CopyAttempt(installFolder, name, source, expected, newDigest, group, damaged, fullPath);
    });
}

LooseOutcome ReplaceLooseFile(RunHost& host, const std::string& installFolder,
                              const std::string& name, const ContentRef& source,
                              const uint8_t* expected, const uint8_t* newDigest, InPlaceWrites* group) {
    return RetryLoose(host, [&](bool* damaged, std::string* fullPath) {
        return ReplaceAttempt(installFolder, name, source, expected, newDigest, group, damaged, fullPath);
    });
}

bool WriteOverInPlace(const std::string& fullPath, const ContentRef& content) {
    return WriteOver(fullPath, NewBytes{content}, true, true);
}

void InPlaceWrites::Plan(std::vector<Planned> planned) {
    Finish();
    m_planned = std::move(planned);
    m_states.assign(m_planned.size(), State::Planned);
    m_next = 0;
}

InPlaceWrites::~InPlaceWrites() { Finish(); }

bool InPlaceWrites::Mark(const std::string& fullPath, const uint8_t digest[32], uint64_t size, int* at) {
    *at = -1;
    // The write comes in list order; a retry of the last one finds it again.
    size_t p = m_next > 0 ? m_next - 1 : 0;
    auto isThis = [&](const Planned& planned) {
        return planned.fullPath == fullPath && planned.size == size && std::memcmp(planned.digest, digest, 32) == 0;
    };
    while (p < m_planned.size() && !isThis(m_planned[p])) ++p;
    if (p == m_planned.size()) return ::Mark(fullPath, digest, size);
    *at = int(p);
    m_next = p + 1;
    if (m_states[p] != State::Planned) return true;  // on the disk already
    // This write's marker and those of the planned writes after it, up to a group's worth; a
    // file named twice is marked for its first write only, and none whose write is still to be
    // flushed.
    std::set<std::string> names;
    for (int pending : m_pending) names.insert(WindowsFoldedName(m_planned[size_t(pending)].fullPath));
    std::vector<std::unique_ptr<CFileHandle>> markers;
    std::vector<CFileHandle*> files;
    size_t end = p;
    for (; end < m_planned.size() && markers.size() < m_groupFiles && m_states[end] == State::Planned; ++end) {
        const Planned& planned = m_planned[end];
        if (!names.insert(WindowsFoldedName(planned.fullPath)).second) break;
        std::string text = MarkerText(planned.digest, planned.size);
        std::string path = planned.fullPath + kWritingMarkerSuffix;
        std::unique_ptr<CFileHandle> marker(new CFileHandle);
        if (!CreateOwnFile(path, *marker) || marker->WriteAt(0, text.data(), uint32_t(text.size())) != text.size()) {
            uint32_t error = GetLastSystemError();
            if (marker->IsOpen()) {
                marker->Close();
                RemoveOwnFile(path.c_str());
            }
            SetLastSystemError(error);
            if (end == p) return false;  // this write's own: asked about
            break;                       // a later one's: tried again at its own write
        }
        files.push_back(marker.get());
        markers.push_back(std::move(marker));
    }
    bool flushed = CFileHandle::FlushAll(files);
    uint32_t error = GetLastSystemError();
    for (size_t q = p; q < end; ++q) {
        markers[q - p]->Close();
        // Markers not on the disk for sure go again: no destination has been touched yet.
        if (flushed)
            m_states[q] = State::Marked;
        else
            RemoveOwnFile((m_planned[q].fullPath + kWritingMarkerSuffix).c_str());
    }
    SetLastSystemError(error);
    return flushed;
}

void InPlaceWrites::Touched(int at) { m_states[size_t(at)] = State::Touched; }

bool InPlaceWrites::Written(int at) {
    m_states[size_t(at)] = State::Pending;
    m_pending.push_back(at);
    return m_pending.size() < m_groupFiles || FlushGroup();
}

bool InPlaceWrites::FlushGroup() {
    if (m_pending.empty()) return true;
    std::vector<std::string> paths;
    for (int at : m_pending) paths.push_back(m_planned[size_t(at)].fullPath);
    // A group that does not flush keeps its markers: a rerun writes those files whole.
    if (!CFileHandle::FlushNamed(paths)) return false;
    for (int at : m_pending) {
        RemoveOwnFile((m_planned[size_t(at)].fullPath + kWritingMarkerSuffix).c_str());
        m_states[size_t(at)] = State::Done;
    }
    m_pending.clear();
    return true;
}

bool InPlaceWrites::Finish() {
    bool flushed = FlushGroup();
    uint32_t error = GetLastSystemError();
    for (size_t q = 0; q < m_states.size(); ++q) {
        if (m_states[q] != State::Marked) continue;
        RemoveOwnFile((m_planned[q].fullPath + kWritingMarkerSuffix).c_str());
        m_states[q] = State::Planned;
    }
    SetLastSystemError(error);
    return flushed;
}

bool MarkedAsBeingWritten(const std::string& fullPath, const uint8_t digest[32], uint64_t size) {
    std::string expected = MarkerText(digest, size);
    CFileHandle marker;
    if (!marker.OpenOwnRead((fullPath + kWritingMarkerSuffix).c_str()) ||
        marker.LengthAtOpen() != int64_t(expected.size()))
        return false;
    std::string text(expected.size(), '\0');
    return marker.ReadAt(0, &text[0], uint32_t(text.size())) == text.size() && text == expected;
}

void DropRunFilesBeside(const std::string& fullPath) {
    // A look by name, not a folder search: this runs for every entry of a rerun. Only the run's
    // own files go; anything else of those names is none of the run's and stays.
    for (const char* suffix : {kWritingMarkerSuffix, kCheckedCopySuffix})
        RemoveOwnFile((fullPath + suffix).c_str());
}

bool OpenDestinationToReplace(const std::string& installFolder, const std::string& name,
                              std::string* fullPath, CFileHandle& file, ContentRef* content) {
    if (!BuildFullPath(installFolder, name, fullPath)) return false;
    ClearFileAttributes(fullPath->c_str());
    SetLastSystemError(0);
    return OpenContent(fullPath->c_str(), file, content);
}
