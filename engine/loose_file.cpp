#include "engine/loose_file.h"

#include "engine/stop_text.h"

#include <cstring>

#include "engine/error_prompt.h"
#include "engine/file_digest.h"
#include "engine/full_path.h"
#include "engine/install_record.h"
#include "engine/run_control.h"
#include "fileio/content_stream.h"
#include "fileio/file_handle.h"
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

// Writes the source over the open file in place, in chunks. A longer file first gets the space
// for its new length: when the disk is full the old length is put back, nothing of the old
// content has been touched, and the write's error stays for the prompt. A write that fails after
// that leaves the new content's first part over the old (a rerun writes it whole).
bool WriteInto(CFileHandle& out, const ContentRef& source, bool flush) {
    int64_t oldLength = out.GetLength();
    bool written = oldLength >= 0;
    if (written && source.size > oldLength && !out.Reserve(source.size)) {
        uint32_t error = GetLastSystemError();
        out.SetLength(oldLength);
        SetLastSystemError(error ? error : ERROR_DISK_FULL);
        written = false;
    }
    return written && CopyContent(source, out, 0) &&
           (source.size >= oldLength || out.SetLength(source.size)) && (!flush || out.Flush());
}

// The destination written over in place; a file that this attempt created is removed again
// when the write fails. *opened, when given: whether the destination opened for writing at all
// (nothing of it changed when it did not).
bool WriteOver(const std::string& fullPath, const ContentRef& source, bool existed,
               bool flush = false, bool* opened = nullptr) {
    CFileHandle out;
    bool open = out.OpenWrite(fullPath.c_str());
    if (opened) *opened = open;
    if (!open) return false;
    bool written = WriteInto(out, source, flush);
    uint32_t error = GetLastSystemError();
    out.Close();
    if (!written && !existed) RemoveOwnFile(fullPath.c_str());
    SetLastSystemError(error);
    return written;
}

// A marker whose destination did not even open for writing goes again: nothing was written over.
bool WriteOverMarked(const std::string& fullPath, const ContentRef& source, bool existed,
                     const uint8_t* newDigest) {
    bool opened = false;
    if (WriteOver(fullPath, source, existed, newDigest != nullptr, &opened))
        return !newDigest || Unmark(fullPath);
    uint32_t error = GetLastSystemError();
    if (newDigest && !opened) Unmark(fullPath);
    SetLastSystemError(error);
    return false;
}

// Where held files keep no writer out, the source is first copied into a file of the run's own
// beside the destination, whose digest, read back through the same handle, must be the one
// checked in pass 1 (*damaged: it was not); only that checked copy, which nobody else writes, is
// then written over the destination in place, as on Windows, so that a link still leads to it and
// its permissions stay.
bool WriteChecked(const std::string& fullPath, const ContentRef& source, bool existed,
                  const uint8_t* expected, const uint8_t* newDigest, bool* damaged) {
    if (!expected) {
        if (newDigest && !Mark(fullPath, newDigest, source.size)) return false;
        return WriteOverMarked(fullPath, source, existed, newDigest);
    }
    std::string copyPath = fullPath + kCheckedCopySuffix;
    CFileHandle copy;
    if (!CreateOwnFile(copyPath, copy)) return false;
    bool done = WriteInto(copy, source, false);
    if (done) {
        uint8_t digest[32];
        *damaged = !DigestOfContent(ContentRef{&copy, 0, source.size}, digest) ||
                   std::memcmp(digest, expected, sizeof digest) != 0;
        done = !*damaged && (!newDigest || Mark(fullPath, newDigest, source.size)) &&
               WriteOverMarked(fullPath, ContentRef{&copy, 0, source.size}, existed, newDigest);
    }
    uint32_t error = GetLastSystemError();
    copy.Close();
    RemoveOwnFile(copyPath.c_str());
    SetLastSystemError(error);
    return done;
}

bool CopyAttempt(const std::string& folder, const std::string& name, const ContentRef& source,
                 const uint8_t* expected, const uint8_t* newDigest, bool* damaged,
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
    if (!WriteChecked(*fullPath, source, existed, expected, newDigest, damaged)) return false;
    ++g_nUpdatedCount;
    return true;
}

bool ReplaceAttempt(const std::string& folder, const std::string& name, const ContentRef& source,
                    const uint8_t* expected, const uint8_t* newDigest, bool* damaged,
                    std::string* fullPath) {
    CFileHandle destinationFile;
    ContentRef destination;
    if (!OpenDestinationToReplace(folder, name, fullPath, destinationFile, &destination))
        return false;
    if (SameContent(destination, source)) return true;
    destinationFile.Close();

    if (!WriteChecked(*fullPath, source, true, expected, newDigest, damaged)) return false;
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
                           const uint8_t* newDigest) {
    return RetryLoose(host, [&](bool* damaged, std::string* fullPath) {
        return CopyAttempt(installFolder, name, source, expected, newDigest, damaged, fullPath);
    });
}

LooseOutcome ReplaceLooseFile(RunHost& host, const std::string& installFolder,
                              const std::string& name, const ContentRef& source,
                              const uint8_t* expected, const uint8_t* newDigest) {
    return RetryLoose(host, [&](bool* damaged, std::string* fullPath) {
        return ReplaceAttempt(installFolder, name, source, expected, newDigest, damaged, fullPath);
    });
}

bool WriteOverInPlace(const std::string& fullPath, const ContentRef& content) {
    return WriteOver(fullPath, content, true, true);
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
