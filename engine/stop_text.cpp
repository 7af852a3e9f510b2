/*
 * Holds the wording of the run's message boxes. Fixed texts are returned as pointers to literals,
 * which stay valid for the whole run; texts that name a file, an entry, a set or a size are built
 * anew on each call. The two guard texts share DestinationNamed, so both name a destination in the
 * same way.
 */
#include "engine/stop_text.h"

#include "engine/update_list.h"

const char kStopBoxCaption[] = "アップデート中止";
const char kClosingBoxCaption[] = "アップデート終了";
const char kPackErrorCaption[] = "Update File Access Error";
const char kLooseErrorCaption[] = "Copy File Access Error";

// The letter goes through KindOf first, so each letter it maps to 'I' gets the pack caption and
// the rest get the loose file's.
const char* ErrorCaptionFor(char letter) { return KindOf(letter) == 'I' ? kPackErrorCaption : kLooseErrorCaption; }

const char* StopText(Stop stop) {
    switch (stop) {
        case Stop::ListFailed:
            return "更新ファイルリストが正常に取得出来ませんでした。更新処理を中止します。";
        case Stop::SourceMissing: return "更新用ファイルが見つかりませんでした。更新処理を中止します。";
        case Stop::DestinationMissing: return "更新先ファイルが見つかりませんでした。更新処理を中止します。";
        case Stop::DamagedPack:
            return "更新先ファイルが壊れている可能性がありますので、更新処理を中止しました。";
        case Stop::UserAbort: return "ユーザーにより更新処理を中止しました。";
        case Stop::Cancelled: return "ファイルの更新が出来ませんでした。更新処理を中止します。";
    }
    // Reached only with a value outside the enumeration, since each case above returns.
    return "";
}

const char* ClosingText(bool anythingWritten) {
    return anythingWritten ? "ファイル更新処理が終了しました" : "全データが最新でしたので更新処理は行いませんでした";
}

std::string DamagedUpdateSetText(const std::string& name) {
    return "更新ファイル「" + name + "」が壊れています。更新ファイルをもう一度ダウンロードしてください。更新処理を中止します。";
}

const char kNotFromPublisherText[] =
    "更新ファイルが発行元のものであることを確認できませんでした。"
    "正規の配布元から更新ファイルをもう一度ダウンロードしてください。更新処理を中止します。";

const char kOtherProductText[] =
    "この更新ファイルは別の製品のためのものです。"
    "正規の配布元からこの製品の更新ファイルをダウンロードしてください。更新処理を中止します。";

namespace {
std::string DestinationNamed(const std::string& file, const std::string& entry) {
    std::string what = "更新先ファイル「" + file + "」";
    // An empty entry means the file itself is the destination, so only the file is named.
    if (!entry.empty()) what += "のデータ「" + entry + "」";
    return what;
}
}  // namespace

std::string EarlierSetMissingText(const std::string& file, const std::string& entry, const std::string& earlierSet) {
    // Quoted once here because the sentence names the earlier set three times.
    const std::string earlier = "「" + earlierSet + "」";
    return DestinationNamed(file, entry) + "は、更新ファイル" + earlier + "で更新されていません。この更新ファイルは" +
           earlier + "の次に適用するものです。先に" + earlier +
           "で更新してから、もう一度更新してください。更新処理を中止します。";
}

std::string OtherVersionText(const std::string& file, const std::string& entry, bool baseOfDelta) {
    std::string what = DestinationNamed(file, entry);
    // The two cases ask different things of the player: a differing delta base is met by repairing
    // or reinstalling the game, while any other mismatch says the set is for another version.
    if (baseOfDelta)
        return what +
               "は、この更新ファイルが前提とするバージョンの内容と異なります。"
               "ゲームを修復するか再インストールしてから、もう一度更新してください。更新処理を中止"
               "します。";
    return what +
           "は、この更新ファイルが対象とするバージョンのものではありません。"
           "この更新ファイルは別のバージョンのゲーム用です。更新処理を中止します。";
}

std::string PackTooLargeText(const std::string& pack) {
    return "更新先ファイル " + pack +
           " は、この更新で容量の上限（2GB）を超えるため更新できません。"
           "ゲームを再インストールしてから、もう一度更新してください。更新処理を中止します。";
}

std::string ShortOfSpaceText(uint64_t shortBy) {
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    // Rounds up so that the player is not told too little: 1 byte short gives 1, 1,048,576 bytes
    // still give 1, and 1,048,577 give 2.
    uint64_t mib = (shortBy + kMiB - 1) / kMiB;
    return "ディスクの空き容量が足りません。あと " + std::to_string(mib) +
           " MB の空き容量が必要です。空き容量を増やしてから、もう一度更新してください。更新処理を中止します。";
}
