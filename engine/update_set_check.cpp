#include "engine/update_set_check.h"

#include "engine/list_names.h"
#include "engine/product.h"
#include "engine/publisher_key.h"
#include "pack/pack_file.h"
#include "platform/os_services.h"

std::string g_strPublisherKey;

const char kNotFromPublisherText[] =
    "更新ファイルが発行元のものであることを確認できませんでした。"
    "正規の配布元から更新ファイルをもう一度ダウンロードしてください。更新処理を中止します。";

std::string DamagedUpdateSetText(const std::string& name) {
    return "更新ファイル「" + name + "」が壊れています。更新ファイルをもう一度ダウンロードしてください。";
}

namespace {
constexpr char kListName[] = "UpDate.lst";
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

bool UpdateSetCheck::Settle() {
    if (Failed()) return false;
    std::string failed = m_jobs.Settle();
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
    for (const DigestLine& line : parsed.files) m_lines[WindowsFoldedName(line.name)] = line;
    m_guards = std::move(parsed.guards);
    m_bActive = true;
    // Held from before the list is read: the list that is loaded is the list that is checked.
    std::unique_ptr<CFileHandle> list(new CFileHandle);
    if (list->OpenRead(kListName)) m_held[WindowsFoldedName(kListName)] = std::move(list);
    return true;
}

bool UpdateSetCheck::CheckList() { return CheckFile(kListName); }

bool UpdateSetCheck::CheckSourcePack(const std::string& path) {
    // A P entry that names no file makes the run read nothing.
    if (path.empty() || !FileExists(path.c_str())) return true;
    return CheckFile(path);
}

bool UpdateSetCheck::CheckSource(CPackFile* sourcePack, const std::string& name) {
    if (sourcePack && sourcePack->FindPosition(name.c_str()) >= 0) return true;
    return CheckFile(name);
}

bool UpdateSetCheck::CheckFile(const std::string& name) {
    if (!m_bActive) return true;
    std::string folded = WindowsFoldedName(name);
    auto line = m_lines.find(folded);
    if (line == m_lines.end()) return FailedAtOnce(name);
    // Checked once: a held file cannot have changed since.
    if (m_checked.count(folded)) return true;
    std::unique_ptr<CFileHandle>& held = m_held[folded];
    if (!held) {
        held.reset(new CFileHandle);
        if (!held->OpenRead(name.c_str())) return FailedAtOnce(name);
    }
    m_checked.insert(folded);
    m_jobs.Add(name, held.get(), &line->second);
    return true;
}
