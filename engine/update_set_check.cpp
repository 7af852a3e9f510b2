#include "engine/update_set_check.h"

#include <algorithm>
#include <cstring>

#include "engine/list_names.h"
#include "engine/product.h"
#include "engine/publisher_key.h"
#include "engine/set_order.h"
#include "engine/stop_text.h"
#include "platform/crypto.h"
#include "platform/os_services.h"

std::string g_strPublisherKey;
uint32_t g_nHeldFilesBudget = 256;


namespace {
constexpr char kListName[] = "UpDate.lst";

bool RangeBefore(const RangeDigest& range, const ContentRef& content) {
    return range.offset != content.offset ? range.offset < content.offset : range.size < content.size;
}
// 5000 entries of lines far longer than any name: a larger file is no list.
constexpr int64_t kMaxListFileBytes = 64 << 20;
// Files let go that are open at once: waiting for their hashing, and opened again for use.
constexpr size_t kOpenLetGoLimit = 32;
constexpr size_t kReopenedLimit = 16;
}  // namespace

bool ReadSmallFile(const char* name, uint32_t limit, std::string* bytes) {
    CFileHandle file;
    if (!file.OpenRead(name)) return false;
    int64_t length = file.GetLength();
    if (length < 0 || length > limit) return false;
    bytes->assign(size_t(length), '\0');
    return length == 0 || file.ReadAt(0, &(*bytes)[0], uint32_t(length)) == length;
}

bool UpdateSetCheck::Damaged(const std::string& name) {
    m_stopText = DamagedUpdateSetText(name);
    return false;
}

bool UpdateSetCheck::FailedAtOnce(const std::string& name) {
    m_jobs.AddFailed(name);
    return Settle();
}

bool UpdateSetCheck::Settle(const std::function<void()>& whileWaiting) {
    if (Failed()) return false;
    std::string failed = m_jobs.Settle(whileWaiting);
    return failed.empty() || Damaged(failed);
}

bool UpdateSetCheck::NotFromPublisher() {
    m_stopText = kNotFromPublisherText;
    return false;
}

bool UpdateSetCheck::Prepare() {
    bool keyed = !g_strPublisherKey.empty();
    if (!FileExists(kDigestFileName)) return keyed ? NotFromPublisher() : true;
    std::string sum;
    if (!ReadSmallFile(kDigestFileName, kMaxDigestFileBytes, &sum)) return Damaged(kDigestFileName);
    if (keyed) {
        std::string signature;
        if (!ReadSmallFile(kSignatureFileName, kMaxSignatureFileBytes, &signature) ||
            !VerifyPublisherSignature(g_strPublisherKey, sum, signature))
            return NotFromPublisher();
    }
    DigestFile parsed;
    if (!ParseDigestFile(sum, &parsed)) return Damaged(kDigestFileName);
    SumFit fit = FitOfSum(parsed, keyed);
    if (fit == SumFit::FormatWithoutProduct) return NotFromPublisher();
    if (fit == SumFit::OtherProduct) {
        m_stopText = kOtherProductText;
        return false;
    }
    m_lineList = std::move(parsed.files);
    for (const DigestLine& line : m_lineList) m_lines[WindowsFoldedName(line.name)] = &line;
    m_guards = std::move(parsed.guards);
    m_version = parsed.version;
    m_bActive = true;
    return ReadEarlierSet();
}

// Read whole through the held file and checked from those bytes, as the list is; only when
// "UpDate.sum" has its line, so that a set that names no set before it needs no such file.
bool UpdateSetCheck::ReadEarlierSet() {
    const DigestLine* line = LineOf(kEarlierSetFileName);
    if (!line) return true;
    CFileHandle* file = Hold(kEarlierSetFileName);
    int64_t length = file ? file->LengthAtOpen() : -1;
    if (length < 0 || uint64_t(length) != line->size || length > int64_t(kMaxEarlierSetNameBytes) + 2)
        return Damaged(kEarlierSetFileName);
    std::string bytes(size_t(length), '\0');
    uint8_t digest[kDigestBytes];
    Sha256 sha;
    if ((length > 0 && file->ReadAt(0, &bytes[0], uint32_t(length)) != length) ||
        !sha.Update(bytes.data(), bytes.size()) || !sha.Finish(digest) ||
        std::memcmp(digest, line->sha256, kDigestBytes) != 0 || !ParseEarlierSetFile(bytes, &m_earlierSet))
        return Damaged(kEarlierSetFileName);
    m_heldByName[kEarlierSetFileName]->checkedAgainst = line;
    return true;
}

bool UpdateSetCheck::ReadList(std::string* bytes) {
    auto cannotRead = [this] {
        m_stopText = m_bActive ? DamagedUpdateSetText(kListName) : ::StopText(Stop::ListFailed);
        return false;
    };
    CFileHandle* list = Hold(kListName);
    if (!list) return cannotRead();
    int64_t length = list->LengthAtOpen();
    if (length < 0 || length > kMaxListFileBytes) return cannotRead();
    bytes->assign(size_t(length), '\0');
    if (length > 0 && list->ReadAt(0, &(*bytes)[0], uint32_t(length)) != length) return cannotRead();
    if (!m_bActive) return true;
    // The list is small and already in memory: its check is made here, first of all.
    const DigestLine* line = LineOf(kListName);
    uint8_t digest[kDigestBytes];
    Sha256 sha;
    if (!line || line->size != uint64_t(length) || !sha.Update(bytes->data(), bytes->size()) ||
        !sha.Finish(digest) || std::memcmp(digest, line->sha256, kDigestBytes) != 0)
        return Damaged(kListName);
    m_heldByName[kListName]->checkedAgainst = line;
    return true;
}

const DigestLine* UpdateSetCheck::LineOf(const std::string& name) const {
    auto line = m_lines.find(WindowsFoldedName(name));
    return line == m_lines.end() ? nullptr : line->second;
}

CFileHandle* UpdateSetCheck::Hold(const std::string& name, bool mayLetGo) {
    auto known = m_heldByName.find(name);
    if (known != m_heldByName.end()) return known->second->file.get();
    bool letGo = mayLetGo && m_heldForTheRun >= g_nHeldFilesBudget;
    // Beyond the budget only a few files wait for their hashing at a time.
    if (letGo) m_jobs.WaitForOpenBelow(kOpenLetGoLimit);
    std::unique_ptr<CFileHandle> file(new CFileHandle);
    if (!file->OpenRead(name.c_str())) return nullptr;
    std::string identity;
    // Without an identity the file is held on its own: it is then read twice at worst. Without
    // "UpDate.sum" nothing is checked against a file's line, and it is held by its name.
    bool identified = m_bActive && file->Identity(name.c_str(), &identity);
    if (!identified) identity = "name:" + name;
    HeldFile& held = m_held[identity];
    if (!held.file) {
        held.lengthAtOpen = file->LengthAtOpen();
        held.file = std::move(file);
        held.name = name;
        held.identity = identified ? identity : std::string();
        held.letGo = letGo;
        if (!letGo) ++m_heldForTheRun;
        m_byHandle[held.file.get()] = &held;
    }
    m_heldByName[name] = &held;
    return held.file.get();
}

int64_t UpdateSetCheck::LengthAtOpen(const CFileHandle* held) const {
    auto found = m_byHandle.find(held);
    return found == m_byHandle.end() ? -1 : found->second->lengthAtOpen;
}

void UpdateSetCheck::LetGoIfUnchecked(HeldFile* file) {
    // A file that no hashing reads is let go at once.
    if (file->letGo && !file->checkedAgainst) file->file->Close();
}

bool UpdateSetCheck::Reopen(const CFileHandle* held) {
    auto found = m_byHandle.find(held);
    if (found == m_byHandle.end()) return false;
    HeldFile& file = *found->second;
    if (file.file->IsOpen()) return true;
    if (!file.file->OpenRead(file.name.c_str())) return false;
    std::string identity;
    // The file checked, by its identity: a file put in its name's place since is none of the set's.
    if (!file.identity.empty() &&
        (!file.file->Identity(file.name.c_str(), &identity) || identity != file.identity)) {
        file.file->Close();
        return Damaged(file.name);
    }
    // Let go, the file could be written; held again, nobody writes it where sharing keeps writers
    // out, so its content is checked once more here. Elsewhere every copy is checked anyway.
    if (file.checkedAgainst && !CopiesNeedChecking()) {
        uint8_t digest[kDigestBytes];
        if (file.file->LengthAtOpen() != int64_t(file.checkedAgainst->size) ||
            !DigestOfContent(ContentRef{file.file.get(), 0, uint32_t(file.checkedAgainst->size)}, digest) ||
            std::memcmp(digest, file.checkedAgainst->sha256, kDigestBytes) != 0) {
            file.file->Close();
            return Damaged(file.name);
        }
    }
    m_reopened.push_back(&file);
    while (m_reopened.size() > kReopenedLimit) {
        m_reopened.front()->file->Close();
        m_reopened.pop_front();
    }
    return true;
}

bool UpdateSetCheck::CopiesNeedChecking() const { return m_bActive && !HeldFilesKeepWritersOut(); }

const uint8_t* UpdateSetCheck::ExpectedDigest(const ContentRef& content) const {
    auto found = m_byHandle.find(content.file);
    if (found == m_byHandle.end() || !found->second->checkedAgainst) return nullptr;
    const HeldFile& held = *found->second;
    if (content.offset == 0 && content.size == held.checkedAgainst->size) return held.checkedAgainst->sha256;
    auto range = std::lower_bound(held.ranges.begin(), held.ranges.end(), content, RangeBefore);
    bool same = range != held.ranges.end() && range->offset == content.offset && range->size == content.size;
    return same ? range->sha256 : nullptr;
}

bool UpdateSetCheck::Check(const std::string& name, CFileHandle* held, std::vector<RangeDigest> ranges) {
    auto found = m_byHandle.find(held);
    if (!m_bActive) {
        // Nothing to hash: a file beyond the budget is let go at once.
        if (found != m_byHandle.end()) LetGoIfUnchecked(found->second);
        return true;
    }
    const DigestLine* line = LineOf(name);
    if (!line) return FailedAtOnce(name);
    if (found == m_byHandle.end()) return FailedAtOnce(name);
    HeldFile* file = found->second;
    if (file->checkedAgainst) {
        // One file, two lines: its bytes can match both only when the lines agree.
        bool same = file->checkedAgainst->size == line->size &&
                    std::memcmp(file->checkedAgainst->sha256, line->sha256, kDigestBytes) == 0;
        return same || FailedAtOnce(name);
    }
    file->checkedAgainst = line;
    file->ranges = std::move(ranges);
    std::sort(file->ranges.begin(), file->ranges.end(), [](const RangeDigest& a, const RangeDigest& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.size < b.size;
    });
    m_jobs.Add(name, held, line, &file->ranges, file->letGo);
    return true;
}
